/*
 * Packs one AC-3 frame into a fixed-size IEC 61937 burst: four little-endian preamble words, then
 * the frame with its bytes swapped in pairs, then zero fill to the burst's end.
 */
#include "platform/audio/iec61937.h"

#include <algorithm>

namespace telvana::audio {

namespace {
void putWord(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}
} // namespace

bool packAc3Burst(std::span<const uint8_t> frame, std::span<uint8_t, kAc3BurstBytes> burst) {
    // Checked before any write, so a refused frame leaves the burst as it was.
    if (frame.empty() || frame.size() > kMaxAc3BurstPayload) return false;
    uint8_t* out = burst.data();
    putWord(out + 0, kIecSyncPa);
    putWord(out + 2, kIecSyncPb);
    putWord(out + 4, kIecDataTypeAc3);
    // The length is given in bits. Even the largest payload, kMaxAc3BurstPayload * 8 = 49088, fits
    // in 16 bits.
    putWord(out + 6, static_cast<uint16_t>(frame.size() * 8));
    uint8_t* payload = out + kIecPreambleBytes;
    const size_t pairs = frame.size() / 2;
    for (size_t i = 0; i < pairs; ++i) {
        payload[2 * i] = frame[2 * i + 1];
        payload[2 * i + 1] = frame[2 * i];
    }
    size_t written = pairs * 2;
    // For a 7-byte frame, three pairs are swapped, then a 0 byte is followed by the seventh byte.
    if (frame.size() % 2) {
        payload[written] = 0;
        payload[written + 1] = frame.back();
        written += 2;
    }
    std::fill(payload + written, out + kAc3BurstBytes, uint8_t{0});
    return true;
}

} // namespace telvana::audio
