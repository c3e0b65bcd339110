#pragma once
// Plays through an ALSA PCM device ("default", or an "iec958" device for the
// digital output). The device is opened non-blocking and waited on in short
// steps, so that write() notices flush(), close() and pause at once instead
// of sitting in the driver.
#include "platform/audio/audio_sink.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _snd_pcm snd_pcm_t;

namespace telvana::audio {

class AlsaAudioSink final : public AudioSink {
public:
    enum class Mode {
        Pcm,         // plain sound: software volume, rate conversion allowed
        BitExact,    // data bursts (IEC 61937): no volume, no conversion
    };

    // Opens the device once with `probeFormat` to see that it exists; null
    // with `error` set when it cannot be opened (no sound card, device busy).
    static std::unique_ptr<AlsaAudioSink> create(const std::string& device, Mode mode,
                                                 const PcmFormat& probeFormat, std::string* error);
    ~AlsaAudioSink() override;

    bool open(const PcmFormat& format) override;
    void close() override;
    bool isOpen() const override;
    PcmFormat format() const override;
    size_t write(std::span<const int16_t> samples) override;
    void flush() override;
    void setPaused(bool paused) override;
    void setVolume(int32_t hundredthsOfDecibel) override;
    std::chrono::nanoseconds latency() const override;

    const std::string& device() const { return device_; }

private:
    AlsaAudioSink(std::string device, Mode mode) : device_(std::move(device)), mode_(mode) {}
    bool openLocked(const PcmFormat& format, std::string* error);
    void closeLocked();

    mutable std::mutex mutex_;
    std::string device_;
    Mode mode_;
    snd_pcm_t* pcm_ = nullptr;
    PcmFormat format_;
    bool paused_ = false;
    uint64_t flushCount_ = 0;
    uint32_t gainQ15_ = 32768;
    std::vector<int16_t> scaled_;
};

// The device name that carries non-audio IEC 61937 data at `samplingRate`:
// a plain "iec958", "spdif" or "hdmi" gets the channel-status bytes that
// mark the data as non-audio; any other name (one with its own arguments,
// a plug-in of the user's) is kept as it is.
std::string spdifDeviceName(const std::string& device, uint32_t samplingRate);

} // namespace telvana::audio
