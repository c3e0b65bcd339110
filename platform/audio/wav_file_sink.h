#pragma once
// Writes the sound into a WAV file instead of playing it, for tests and for
// checking the decoder's output with other programs. The header is brought
// up to date after every write, so the file is valid whenever it is read.
//
// A re-open with the same format goes on in the same file. A re-open with
// another format (the broadcast changed its rate or channels) finishes the
// file and starts the next one, "<stem>-1<ext>", "<stem>-2<ext>", ..., since
// one WAV file has one format.
#include "platform/audio/audio_sink.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace telvana::audio {

class WavFileSink final : public AudioSink {
public:
    explicit WavFileSink(std::filesystem::path path);
    ~WavFileSink() override;

    bool open(const PcmFormat& format) override;
    void close() override;
    bool isOpen() const override;
    PcmFormat format() const override;
    size_t write(std::span<const int16_t> samples) override;
    void flush() override {}
    void setPaused(bool paused) override;
    void setVolume(int32_t hundredthsOfDecibel) override;
    std::chrono::nanoseconds latency() const override { return std::chrono::nanoseconds(0); }

    // Every file this sink has started, in order.
    std::vector<std::filesystem::path> files() const;

private:
    bool startFile();
    bool updateHeader();
    void closeFile();

    mutable std::mutex mutex_;
    std::filesystem::path path_;
    std::vector<std::filesystem::path> files_;
    int fd_ = -1;
    PcmFormat format_;
    bool paused_ = false;
    uint32_t gainQ15_ = 32768;
    uint32_t dataBytes_ = 0;
    std::vector<int16_t> scaled_;
};

// The 44-byte header of a canonical PCM WAV file with 16-bit samples.
std::vector<uint8_t> wavHeader(const PcmFormat& format, uint32_t dataBytes);

} // namespace telvana::audio
