#pragma once
// Encoded elementary streams of one service, as access units with their
// presentation and decoding times (90 kHz, counted from the first frame).
#include <cstdint>
#include <vector>

#include "tools/tsgen/psi_tables.h"

namespace tsgen {

struct AccessUnit {
    Bytes data;
    int64_t pts90k = 0;
    int64_t dts90k = 0; // equals pts90k for audio; negative before the first picture's PTS
    bool keyFrame = false;
};

using ElementaryStream = std::vector<AccessUnit>;

} // namespace tsgen
