#pragma once
// Where decoded sound goes: the sound device, a file, or nowhere. The decoder
// writes interleaved 16-bit PCM from its audio streaming thread; the kernel
// sets the volume and pauses from its own thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace telvana::audio {

struct PcmFormat {
    uint32_t samplingRate = 48000;
    uint32_t channels = 2; // interleaved, 16 bits each
    bool operator==(const PcmFormat&) const = default;
    uint32_t bytesPerFrame() const { return channels * 2; }
};

// Largest channel count any sink accepts (5.1 plus two spare).
inline constexpr uint32_t kMaxChannels = 8;
// True for a format a sink can be opened with: 8 kHz to 192 kHz, 1 to 8 channels.
bool isPlayableFormat(const PcmFormat& format);

// Volume in hundredths of a decibel, the scale the kernel passes on:
// 0 = full, kSilentVolume and below = silence.
inline constexpr int32_t kSilentVolume = -10000;

class AudioSink {
public:
    virtual ~AudioSink() = default;

    // Opens (or re-opens with another format) for interleaved 16-bit PCM.
    // False when this format cannot be played; the sink is then closed.
    // Streaming thread.
    virtual bool open(const PcmFormat& format) = 0;
    // Ends playing and releases the device; a closed sink accepts no data.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual PcmFormat format() const = 0;

    // Plays whole frames of interleaved samples (a trailing partial frame is
    // ignored). May wait while the device's buffer is full, but returns once
    // flush(), close() or a pause begins. Returns the frames taken: 0 when
    // closed or paused. Streaming thread.
    virtual size_t write(std::span<const int16_t> samples) = 0;
    // Drops what is queued but not yet heard (seek, channel change). Any thread.
    virtual void flush() = 0;
    // Paused: nothing plays and write() takes nothing. Any thread.
    virtual void setPaused(bool paused) = 0;
    // See kSilentVolume; values above 0 count as 0. Any thread.
    virtual void setVolume(int32_t hundredthsOfDecibel) = 0;
    // Time until a sample written now is heard. Any thread; never blocks long.
    virtual std::chrono::nanoseconds latency() const = 0;
};

// The gain that scales a sample for a volume: Q15 fixed point, 32768 = 1.
uint32_t volumeGainQ15(int32_t hundredthsOfDecibel);
// Scales `samples` into `out` (same length) by a Q15 gain, with saturation.
void applyGain(std::span<const int16_t> samples, uint32_t gainQ15, std::span<int16_t> out);

} // namespace telvana::audio
