// National option subsets: the 13 G0 positions that each language replaces,
// the header's option bits, and the host's remap of glyphs.
#include <array>

#include "texvale/src/internal.h"

using namespace texvale;

namespace {

constexpr uint8_t kNationalPositions[13] = {0x23, 0x24, 0x40, 0x5B, 0x5C, 0x5D, 0x5E,
                                            0x5F, 0x60, 0x7B, 0x7C, 0x7D, 0x7E};
constexpr int kNationalGlyphBase = 225;

// Position of each 7-bit character among the replaced ones, -1 when not replaced.
constexpr auto kPositionOfCharacter = [] {
    std::array<int8_t, 128> positions{};
    positions.fill(-1);
    for (int i = 0; i < 13; ++i) positions[kNationalPositions[i]] = static_cast<int8_t>(i);
    return positions;
}();

} // namespace

namespace texvale {

int nationalOptionOf(const _TTXDECDATA* data, uint32_t controlBits) {
    const uint32_t c12 = (controlBits >> kTtxNationalShift) & 1;
    const uint32_t c13 = (controlBits >> (kTtxNationalShift + 1)) & 1;
    const uint32_t c14 = (controlBits >> (kTtxNationalShift + 2)) & 1;
    // C12 is the most significant bit of the option number.
    const uint8_t option = data->nationalMap[c12 << 2 | c13 << 1 | c14];
    return option < 13 ? option : 1;
}

uint16_t glyphOfG0(const _TTXDECDATA* data, uint8_t character, int option) {
    character &= 0x7F;
    if (character < 0x20) return 0;
    const int position = kPositionOfCharacter[character];
    const int glyph = position < 0 ? character - 0x20 : kNationalGlyphBase + 13 * option + position;
    return data->charRemap[glyph];
}

} // namespace texvale

void TTXDECDefaultCharRemap(_TTXDECDATA* data) {
    if (!data) return;
    for (int i = 0; i < kTtxGlyphCount; ++i) data->charRemap[i] = static_cast<uint16_t>(i);
}

void TTXDECSetupRemapDanish(_TTXDECDATA* data) {
    if (!data) return;
    TTXDECDefaultCharRemap(data);
    // Danish and Norwegian pages are sent with the Swedish subset: its Ä, Ö,
    // ä, ö stand for Æ, Ø, æ, ø of the supplementary set.
    data->charRemap[371] = 459;
    data->charRemap[372] = 467;
    data->charRemap[377] = 475;
    data->charRemap[378] = 483;
}
