// Glyph bitmaps: the table's glyphs, double-height halves built from them,
// and G0 letters combined with a diacritical mark.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "texvale/tests/ttx_test_support.h"

namespace {

using texvale::test::Decoder;
using Bitmap = std::array<uint8_t, 36>;

Bitmap bitmapOf(Decoder& decoder, uint32_t glyph) {
    Bitmap bitmap;
    std::memcpy(bitmap.data(), TTXDECGetCharBitmap(decoder.get(), glyph), bitmap.size());
    return bitmap;
}

uint16_t row(const Bitmap& bitmap, int y) { return static_cast<uint16_t>(bitmap[2 * y] << 8 | bitmap[2 * y + 1]); }

int inkOf(const Bitmap& bitmap) {
    int ink = 0;
    for (uint8_t byte : bitmap) ink += __builtin_popcount(byte);
    return ink;
}

TEST(Font, EveryPrintingGlyphHasInkAndStaysInside14Columns) {
    Decoder decoder;
    for (int glyph = 0; glyph < kTtxGlyphCount; ++glyph) {
        const Bitmap bitmap = bitmapOf(decoder, static_cast<uint32_t>(glyph));
        for (int y = 0; y < 18; ++y) EXPECT_EQ(row(bitmap, y) & 0x3, 0) << glyph << " row " << y;
    }
    for (char c : std::string("AZaz09#@")) EXPECT_GT(inkOf(bitmapOf(decoder, static_cast<uint32_t>(c - 0x20))), 10) << c;
    EXPECT_EQ(inkOf(bitmapOf(decoder, 0)), 0) << "space";
    EXPECT_EQ(inkOf(bitmapOf(decoder, 0x7F + 32)), 14 * 18) << "the full contiguous mosaic fills the cell";
    EXPECT_LT(inkOf(bitmapOf(decoder, 0x7F + 96)), 14 * 18) << "separated mosaics leave gaps";
}

TEST(Font, DoubleHeightHalvesDoubleEachRow) {
    Decoder decoder;
    const uint32_t glyph = 'H' - 0x20;
    const Bitmap plain = bitmapOf(decoder, glyph);
    const Bitmap upper = bitmapOf(decoder, 586 + 2 * glyph);
    const Bitmap lower = bitmapOf(decoder, 587 + 2 * glyph);
    for (int y = 0; y < 18; ++y) {
        EXPECT_EQ(row(upper, y), row(plain, y / 2)) << y;
        EXPECT_EQ(row(lower, y), row(plain, 9 + y / 2)) << y;
    }
}

TEST(Font, MarkIsAddedAboveCapitalsWithoutTouchingThem) {
    Decoder decoder;
    for (char letter : {'I', 'E', 'e', 'a'}) {
        const uint32_t glyph = static_cast<uint32_t>(letter - 0x20);
        const Bitmap plain = bitmapOf(decoder, glyph);
        const Bitmap marked = bitmapOf(decoder, glyph | 8u << 12); // diaeresis
        int letterTop = 0;
        while (letterTop < 18 && row(plain, letterTop) == 0) ++letterTop;
        int markRows = 0;
        for (int y = 0; y < 18; ++y) {
            EXPECT_EQ(row(marked, y) & row(plain, y), row(plain, y)) << letter << ": the letter is kept";
            if (y < letterTop - 1 && row(marked, y)) ++markRows;
        }
        EXPECT_GT(markRows, 0) << letter << ": the mark lies above the letter";
    }
}

TEST(Font, CodesOutsideTheFontGiveTheSpace) {
    Decoder decoder;
    for (uint32_t code : {1758u, 4095u, 0x10000u, 200u | 3u << 12})
        EXPECT_EQ(inkOf(bitmapOf(decoder, code)), 0) << code;
}

} // namespace
