#include "platform/audio/wav_file_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <limits>

namespace telvana::audio {

namespace {

constexpr uint32_t kHeaderBytes = 44;
// RIFF sizes are 32 bits; the last data byte must stay addressable.
constexpr uint32_t kMaxDataBytes = std::numeric_limits<uint32_t>::max() - kHeaderBytes;

void put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

void putTag(std::vector<uint8_t>& out, const char (&tag)[5]) { out.insert(out.end(), tag, tag + 4); }

bool writeAll(int fd, const void* data, size_t size, off_t offset) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t done = ::pwrite(fd, bytes, size, offset);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        bytes += done;
        size -= static_cast<size_t>(done);
        offset += done;
    }
    return true;
}

} // namespace

std::vector<uint8_t> wavHeader(const PcmFormat& format, uint32_t dataBytes) {
    std::vector<uint8_t> header;
    header.reserve(kHeaderBytes);
    putTag(header, "RIFF");
    put32(header, dataBytes + kHeaderBytes - 8);
    putTag(header, "WAVE");
    putTag(header, "fmt ");
    put32(header, 16);
    put16(header, 1); // integer PCM
    put16(header, format.channels);
    put32(header, format.samplingRate);
    put32(header, format.samplingRate * format.bytesPerFrame());
    put16(header, format.bytesPerFrame());
    put16(header, 16);
    putTag(header, "data");
    put32(header, dataBytes);
    return header;
}

WavFileSink::WavFileSink(std::filesystem::path path) : path_(std::move(path)) {}

WavFileSink::~WavFileSink() { close(); }

bool WavFileSink::open(const PcmFormat& format) {
    std::lock_guard lock(mutex_);
    if (!isPlayableFormat(format)) {
        closeFile();
        return false;
    }
    if (fd_ >= 0 && format == format_) return true;
    closeFile();
    format_ = format;
    return startFile();
}

bool WavFileSink::startFile() {
    std::filesystem::path name = path_;
    if (!files_.empty()) {
        name.replace_filename(path_.stem().string() + "-" + std::to_string(files_.size()) +
                              path_.extension().string());
    }
    fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) return false;
    files_.push_back(name);
    dataBytes_ = 0;
    if (!updateHeader()) {
        closeFile();
        return false;
    }
    return true;
}

bool WavFileSink::updateHeader() {
    const std::vector<uint8_t> header = wavHeader(format_, dataBytes_);
    return writeAll(fd_, header.data(), header.size(), 0);
}

void WavFileSink::closeFile() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
}

void WavFileSink::close() {
    std::lock_guard lock(mutex_);
    closeFile();
}

bool WavFileSink::isOpen() const {
    std::lock_guard lock(mutex_);
    return fd_ >= 0;
}

PcmFormat WavFileSink::format() const {
    std::lock_guard lock(mutex_);
    return format_;
}

size_t WavFileSink::write(std::span<const int16_t> samples) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0 || paused_) return 0;
    size_t frames = samples.size() / format_.channels;
    // A frame that would overflow the 32-bit sizes is refused, not wrapped.
    frames = std::min<size_t>(frames, (kMaxDataBytes - dataBytes_) / format_.bytesPerFrame());
    if (frames == 0) return 0;
    const size_t count = frames * format_.channels;
    scaled_.resize(count);
    applyGain(samples.first(count), gainQ15_, scaled_);
    static_assert(std::endian::native == std::endian::little, "WAV samples are little-endian");
    const size_t bytes = count * sizeof(int16_t);
    if (!writeAll(fd_, scaled_.data(), bytes, kHeaderBytes + static_cast<off_t>(dataBytes_))) return 0;
    dataBytes_ += static_cast<uint32_t>(bytes);
    updateHeader();
    return frames;
}

void WavFileSink::setPaused(bool paused) {
    std::lock_guard lock(mutex_);
    paused_ = paused;
}

void WavFileSink::setVolume(int32_t hundredthsOfDecibel) {
    std::lock_guard lock(mutex_);
    gainQ15_ = volumeGainQ15(hundredthsOfDecibel);
}

std::vector<std::filesystem::path> WavFileSink::files() const {
    std::lock_guard lock(mutex_);
    return files_;
}

} // namespace telvana::audio
