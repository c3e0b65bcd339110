#pragma once
// Layers I and II: bit allocation, scale factors and requantisation of the
// sub-band samples of one frame.
#include "audex/src/frame_header.h"

#include <cstdint>
#include <span>

namespace audex {

constexpr unsigned kSubbands = 32;
constexpr unsigned kMaxSampleTimes = 36; // layer II: 12 granules of 3

struct SubbandSamples {
    // [channel][time][sub-band], full-scale units.
    alignas(32) float values[2][kMaxSampleTimes][kSubbands];
};

// Each returns the number of sample times decoded (12 for layer I, 36 for
// layer II), or 0 when the frame must be silenced: CRC mismatch or a
// forbidden allocation. `frame` is the whole frame from its header on.
unsigned decodeLayer1(const FrameHeader& header, std::span<const uint8_t> frame, SubbandSamples& out);
unsigned decodeLayer2(const FrameHeader& header, std::span<const uint8_t> frame, SubbandSamples& out);

} // namespace audex
