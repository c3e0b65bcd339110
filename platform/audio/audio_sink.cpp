/*
 * Holds the format check and the software volume that sinks share: volumeGainQ15 turns hundredths
 * of a decibel into a Q15 gain, and applyGain scales samples by it.
 */
#include "platform/audio/audio_sink.h"

#include <algorithm>
#include <cmath>

namespace telvana::audio {

bool isPlayableFormat(const PcmFormat& format) {
    return format.samplingRate >= 8000 && format.samplingRate <= 192000 && format.channels >= 1 &&
           format.channels <= kMaxChannels;
}

uint32_t volumeGainQ15(int32_t hundredthsOfDecibel) {
    if (hundredthsOfDecibel <= kSilentVolume) return 0;
    // Values above 0 get full gain. In between, -600 gives 32768 * 10^-0.3 ≈ 16423, about half
    // amplitude.
    if (hundredthsOfDecibel >= 0) return 32768;
    // 20 dB per decade of amplitude, in hundredths: 10^(v / 2000).
    return static_cast<uint32_t>(std::lround(32768.0 * std::pow(10.0, hundredthsOfDecibel / 2000.0)));
}

void applyGain(std::span<const int16_t> samples, uint32_t gainQ15, std::span<int16_t> out) {
    // Only as many samples as the shorter span holds are scaled.
    const size_t count = std::min(samples.size(), out.size());
    for (size_t i = 0; i < count; ++i) {
        // The clamp matters only for gains above 32768, which volumeGainQ15 never returns.
        const int64_t scaled = (static_cast<int64_t>(samples[i]) * gainQ15) >> 15;
        out[i] = static_cast<int16_t>(std::clamp<int64_t>(scaled, INT16_MIN, INT16_MAX));
    }
}

} // namespace telvana::audio
