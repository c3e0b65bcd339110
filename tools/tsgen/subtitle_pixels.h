#pragma once
// Run-length pixel-code strings of DVB subtitle objects, in the 2-, 4- and
// 8-bit forms. Each function codes one line of pixels (colour indices that
// fit the depth) and closes it with the end-of-string code and stuffing to
// the next byte.
#include <cstdint>
#include <span>
#include <vector>

namespace tsgen::subtitle {

std::vector<uint8_t> codeLine2Bit(std::span<const uint8_t> pixels);
std::vector<uint8_t> codeLine4Bit(std::span<const uint8_t> pixels);
std::vector<uint8_t> codeLine8Bit(std::span<const uint8_t> pixels);

} // namespace tsgen::subtitle
