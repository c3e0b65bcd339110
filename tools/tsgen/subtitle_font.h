#pragma once
// A 5x7 pixel font for the generated subtitles: upper-case letters, digits and
// a little punctuation, enough to write service names and counters.
#include <array>
#include <cstdint>

namespace tsgen::subtitle {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;

// Rows top to bottom; bit 4 is the leftmost pixel. Lower-case letters take
// the upper-case glyph; anything unknown draws as '?'.
const std::array<uint8_t, kGlyphHeight>& glyph(char character);

} // namespace tsgen::subtitle
