// Glyph bitmaps: the 586 glyphs of the font table, double-height halves and
// G0 characters with a diacritical mark, built on demand in the record's
// scratch bitmap.
#include <algorithm>
#include <cstring>

#include "texvale/src/internal.h"

using namespace texvale;

namespace {

constexpr uint32_t kDoubleHeightBase = 586;
constexpr uint32_t kDoubleHeightEnd = kDoubleHeightBase + 2 * kTtxGlyphCount;
constexpr uint32_t kMarkGlyphBase = 362 + 0x40; // G2 0x41..0x4F are the marks 1..15

uint16_t rowOf(const uint8_t* bitmap, int y) { return static_cast<uint16_t>(bitmap[2 * y] << 8 | bitmap[2 * y + 1]); }

void putRow(uint8_t* bitmap, int y, uint16_t bits) {
    bitmap[2 * y] = static_cast<uint8_t>(bits >> 8);
    bitmap[2 * y + 1] = static_cast<uint8_t>(bits);
}

// A G0 glyph with a mark. The mark's glyph sits above lower-case letters;
// over taller letters (capitals, digits) it is moved up until a blank row
// separates it from the letter, cutting off what leaves the cell.
void combineWithMark(uint8_t* out, uint32_t base, uint32_t mark) {
    std::memcpy(out, kFontTable[base], 36);
    const uint8_t* markBitmap = kFontTable[kMarkGlyphBase + mark];
    int letterTop = 18, markBottom = -1;
    for (int y = 0; y < 18; ++y) {
        if (rowOf(out, y) && letterTop == 18) letterTop = y;
        if (rowOf(markBitmap, y)) markBottom = y;
    }
    if (markBottom < 0) return;
    // Marks below the letter (cedilla, ogonek, dot below) stay where they are.
    const bool below = markBottom > 12;
    const int shift = below ? 0 : std::max(0, markBottom - (letterTop - 2));
    for (int y = 0; y < 18; ++y) {
        const int from = y + shift;
        if (from < 18) putRow(out, y, static_cast<uint16_t>(rowOf(out, y) | rowOf(markBitmap, from)));
    }
}

} // namespace

const uint8_t* TTXDECGetCharBitmap(_TTXDECDATA* data, uint32_t glyph) {
    if (!data) return kFontTable[0];
    const uint32_t mark = (glyph >> 12) & 0xF;
    const uint32_t base = glyph & 0xFFF;
    if (glyph >= 0x10000) return kFontTable[0];
    if (mark == 0 && base < static_cast<uint32_t>(kTtxGlyphCount)) return kFontTable[base];
    uint8_t single[36];
    uint32_t underlying = base;
    const bool half = base >= kDoubleHeightBase && base < kDoubleHeightEnd;
    if (half) underlying = (base - kDoubleHeightBase) / 2;
    if (underlying >= static_cast<uint32_t>(kTtxGlyphCount)) return kFontTable[0];
    if (mark != 0) {
        if (underlying >= 96) return kFontTable[0];
        combineWithMark(single, underlying, mark);
    } else {
        std::memcpy(single, kFontTable[underlying], 36);
    }
    if (!half) {
        std::memcpy(data->doubleHeightScratch, single, 36);
        return data->doubleHeightScratch;
    }
    const int first = (base - kDoubleHeightBase) % 2 == 0 ? 0 : 9;
    for (int y = 0; y < 18; ++y) putRow(data->doubleHeightScratch, y, rowOf(single, first + y / 2));
    return data->doubleHeightScratch;
}

uint32_t TTXDECDispCharToChar(uint32_t glyph) {
    if (glyph < 96) return glyph;
    if (glyph >= kDoubleHeightBase && glyph < kDoubleHeightBase + 2 * 96) return (glyph - kDoubleHeightBase) / 2;
    return glyph & 0xFF00;
}
