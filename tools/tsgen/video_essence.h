#pragma once
// MPEG-2 video of a TV service: Main Profile at Main Level, 720x576, 25
// frames/s, closed GOPs of 12 frames (I B B P ...), the test picture of
// test_picture.h as content. Encoded by libavcodec in one thread with
// bit-exact flags, so the same settings always give the same bytes.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "tools/tsgen/essence.h"

namespace tsgen {

struct VideoSettings {
    std::string serviceName;
    bool wide = false;            // 16:9 instead of 4:3 display aspect
    int frameCount = 0;
    int64_t firstFrameUtc = 0;    // broadcast time shown on frame 0 (whole second)
    uint32_t bitrate = 1'500'000; // average; the VBV limit of MP@ML applies
};

inline constexpr int kFramesPerSecond = 25;
inline constexpr int kGopLength = 12;
inline constexpr int64_t kFrameTicks90k = 90000 / kFramesPerSecond;

struct EncoderError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws EncoderError when libavcodec lacks the encoder or refuses a frame.
ElementaryStream encodeVideo(const VideoSettings& settings);

} // namespace tsgen
