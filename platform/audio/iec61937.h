#pragma once
// IEC 61937 framing of AC-3 for a digital (S/PDIF, HDMI) output: each AC-3
// sync frame travels as one data burst in the place of 1536 stereo 16-bit
// PCM frames, so that the receiver, not this program, decodes it.
//
// Burst layout, all 16-bit little-endian words:
//   Pa = 0xF872, Pb = 0x4E1F   sync preamble
//   Pc = 0x0001                data type AC-3
//   Pd = payload length in bits
//   payload: the frame's bytes swapped in pairs (each big-endian AC-3 word
//   becomes a little-endian sample), an odd last byte padded with zero
//   zeros up to kAc3BurstBytes
#include <cstddef>
#include <cstdint>
#include <span>

namespace telvana::audio {

inline constexpr uint16_t kIecSyncPa = 0xF872;
inline constexpr uint16_t kIecSyncPb = 0x4E1F;
inline constexpr uint16_t kIecDataTypeAc3 = 0x0001;
inline constexpr size_t kIecPreambleBytes = 8;
// 1536 samples per AC-3 frame, two channels of 16 bits.
inline constexpr size_t kAc3BurstBytes = 1536 * 2 * 2;
// Longest AC-3 frame (frmsizecod 37 at 32 kHz) is 3840 bytes; anything that
// does not fit behind the preamble is refused.
inline constexpr size_t kMaxAc3BurstPayload = kAc3BurstBytes - kIecPreambleBytes;

// Writes the burst of one AC-3 frame into `burst`. False, leaving `burst`
// untouched, for an empty frame or one longer than kMaxAc3BurstPayload.
bool packAc3Burst(std::span<const uint8_t> frame, std::span<uint8_t, kAc3BurstBytes> burst);

} // namespace telvana::audio
