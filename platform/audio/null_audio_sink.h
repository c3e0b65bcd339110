#pragma once
// The sink used when no sound device exists: takes everything at once and
// plays nothing, so that the decoder runs on exactly as with a device.
#include "platform/audio/audio_sink.h"

#include <atomic>
#include <mutex>

namespace telvana::audio {

class NullAudioSink final : public AudioSink {
public:
    bool open(const PcmFormat& format) override;
    void close() override;
    bool isOpen() const override;
    PcmFormat format() const override;
    size_t write(std::span<const int16_t> samples) override;
    void flush() override {}
    void setPaused(bool paused) override { paused_ = paused; }
    void setVolume(int32_t) override {}
    std::chrono::nanoseconds latency() const override { return std::chrono::nanoseconds(0); }

    // Frames taken since creation.
    uint64_t framesWritten() const { return framesWritten_; }

private:
    mutable std::mutex mutex_;
    PcmFormat format_;
    bool open_ = false;
    std::atomic<bool> paused_{false};
    std::atomic<uint64_t> framesWritten_{0};
};

} // namespace telvana::audio
