#pragma once
// AC-3 to the digital output: frames (or bursts the decoder already packed)
// are written as IEC 61937 bursts to a bit-exact sink, normally the ALSA
// "iec958" device, in tests a WAV file. The sink is never given a volume:
// any scaling would destroy the data.
#include "platform/audio/audio_sink.h"
#include "platform/audio/iec61937.h"

#include <array>
#include <memory>
#include <mutex>

namespace telvana::audio {

class Ac3PassThrough {
public:
    explicit Ac3PassThrough(std::unique_ptr<AudioSink> device);

    // Plays one complete AC-3 sync frame. False when it is no AC-3 frame
    // (bad header, length other than the header's) or the device refused it.
    // Streaming thread.
    bool playFrame(std::span<const uint8_t> frame);
    // Plays one burst of kAc3BurstBytes that is already framed, at
    // `samplingRate`. False for another size or when the device refused it.
    bool playBurst(std::span<const uint8_t> burst, uint32_t samplingRate = 48000);
    // Any thread; ends a burst that waits for room in the device.
    void flush();
    // Releases the device until the next frame (after a pause in AC-3 data).
    void close();

    AudioSink& device() { return *device_; }

private:
    bool playLocked(std::span<const uint8_t> burst, uint32_t samplingRate);

    std::mutex mutex_;
    std::unique_ptr<AudioSink> device_;
    alignas(int16_t) std::array<uint8_t, kAc3BurstBytes> burst_{};
};

} // namespace telvana::audio
