#include "tools/tsgen/packet_sink.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tsgen {

namespace {
constexpr size_t kBufferSize = 1 << 20;
}

FileSink::FileSink(const std::string& path) : path_(path) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_)
        throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    buffer_.reserve(kBufferSize);
}

FileSink::~FileSink() {
    if (file_)
        std::fclose(file_);
}

void FileSink::write(std::span<const uint8_t> bytes) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    if (buffer_.size() >= kBufferSize)
        flush();
}

void FileSink::flush() {
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
        throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
    buffer_.clear();
}

void FileSink::close() {
    if (!file_)
        return;
    flush();
    const int result = std::fclose(file_);
    file_ = nullptr;
    if (result != 0)
        throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
}

} // namespace tsgen
