// Level 1 page building into display cells: boxes on newsflash and subtitle
// pages, double height, national options and remapping, flash, conceal and
// held mosaics.
#include <gtest/gtest.h>

#include "texvale/tests/ttx_test_support.h"

namespace {

using namespace texvale::test;

constexpr uint16_t glyphOf(char c) { return static_cast<uint16_t>(c - 0x20); }

// Page 100 with the given rows and header control bits, completed and shown.
void showPage100(Decoder& decoder, uint32_t control, const std::vector<std::pair<int, std::string>>& rows) {
    std::vector<Packet> packets = {headerPacket(1, 0x00, 0, control | kTtxC4Erase)};
    for (const auto& [row, text] : rows) packets.push_back(rowPacket(1, row, text));
    packets.push_back(headerPacket(1, 0x01, 0, 0));
    putPackets(decoder.get(), packets);
    TTXDECGetPage(decoder.get(), 0x1003F7F);
    ASSERT_EQ(TTXDECGetUserPage(decoder.get()) & kTtxPageNumberMask, 0x1000000u);
}

TEST(PageBuilder, SubtitlePageShowsOnlyBoxedCellsUnlessAskedToShowAll) {
    for (const uint32_t flags : {0u, uint32_t{kTtxFlagShowBoxedUnboxed}}) {
        Decoder decoder(100, flags);
        showPage100(decoder, kTtxC6Subtitle, {{20, "OUT\x0b\x0bIN\x0a" "AFTER"}});
        const _TTXDECCELL* row = decoder->cells[20];
        const bool hiding = flags == 0;
        SCOPED_TRACE(hiding ? "boxes" : "unboxed");
        EXPECT_EQ(row[0].foreground, hiding ? kTtxTransparent : 7);
        EXPECT_EQ(row[0].glyph, hiding ? 0 : glyphOf('O'));
        EXPECT_EQ(row[5].glyph, glyphOf('I'));
        EXPECT_EQ(row[5].foreground, 7);
        EXPECT_EQ(row[5].background, 0);
        EXPECT_EQ(row[6].glyph, glyphOf('N'));
        // End box acts after its cell, so the cell holding it is still boxed.
        EXPECT_EQ(row[7].background, 0);
        EXPECT_EQ(row[8].background, hiding ? kTtxTransparent : 0);
        EXPECT_EQ(row[10].glyph, hiding ? 0 : glyphOf('T'));
    }
}

TEST(PageBuilder, DoubleHeightFillsTheRowBelowWithLowerHalves) {
    Decoder decoder;
    showPage100(decoder, 0, {{3, "\x0d" "BIG"}, {4, "HIDDEN"}, {5, "NEXT"}});
    EXPECT_EQ(decoder->cells[3][1].glyph, 586 + 2 * glyphOf('B'));
    EXPECT_EQ(decoder->cells[4][1].glyph, 587 + 2 * glyphOf('B'));
    EXPECT_EQ(rowText(decoder.get(), 4, 4, 9), "      ") << "the row's own text is not shown";
    EXPECT_EQ(rowText(decoder.get(), 5, 0, 3), "NEXT");
    EXPECT_EQ(decoder->rowFlags[3] & 1, 1u);
    EXPECT_EQ(TTXDECDispCharToChar(decoder->cells[4][1].glyph), static_cast<uint32_t>(glyphOf('B')));
}

TEST(PageBuilder, DoubleHeightIsIgnoredOnTheLastRows) {
    Decoder decoder;
    showPage100(decoder, 0, {{23, "\x0d" "LOW"}, {24, "FOOT"}});
    EXPECT_EQ(decoder->cells[23][1].glyph, glyphOf('L'));
    EXPECT_EQ(rowText(decoder.get(), 24, 0, 3), "FOOT");
}

struct NationalCase {
    const char* name;
    uint32_t control; // C12..C14
    bool danishRemap;
    uint16_t glyphOf5B;
};

class NationalOptions : public ::testing::TestWithParam<NationalCase> {};

TEST_P(NationalOptions, SelectTheSubsetOfTheHeader) {
    const NationalCase& c = GetParam();
    Decoder decoder;
    if (c.danishRemap) TTXDECSetupRemapDanish(decoder.get());
    showPage100(decoder, c.control, {{1, "[A"}});
    EXPECT_EQ(decoder->cells[1][0].glyph, c.glyphOf5B);
    EXPECT_EQ(decoder->cells[1][1].glyph, glyphOf('A')) << "unreplaced characters stay G0";
}

// Glyph 225 + 13 * subset + 3 is the subset's character at 0x5B.
INSTANTIATE_TEST_SUITE_P(Subsets, NationalOptions,
                         ::testing::Values(NationalCase{"English", 0, false, 225 + 13 * 1 + 3},
                                           NationalCase{"German", 0x400, false, 225 + 13 * 4 + 3},
                                           NationalCase{"Italian", 0x600, false, 225 + 13 * 5 + 3},
                                           NationalCase{"Swedish", 0x200, false, 371},
                                           NationalCase{"DanishRemap", 0x200, true, 459}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PageBuilder, FlashHidesTextInTheOffPhaseAndRedrawsOnlyFlashingRows) {
    Decoder decoder;
    showPage100(decoder, 0, {{2, "\x08" "FLASH"}, {3, "STEADY"}});
    EXPECT_EQ(decoder->cells[2][1].foreground, decoder->cells[2][1].background);
    EXPECT_EQ(decoder->rowFlags[2] & 2, 2u);
    std::vector<int> redrawnRows;
    decoder->user = &redrawnRows;
    decoder->drawRange = [](void* user, int row, int, int, const _TTXDECCELL*) {
        static_cast<std::vector<int>*>(user)->push_back(row);
    };
    for (int i = 0; i < 5; ++i) TTXDECFlash(decoder.get());
    EXPECT_EQ(decoder->cells[2][1].foreground, 7);
    EXPECT_EQ(decoder->cells[2][1].glyph, glyphOf('F'));
    EXPECT_EQ(redrawnRows, std::vector<int>{2});
    for (int i = 0; i < 5; ++i) TTXDECFlash(decoder.get());
    EXPECT_EQ(decoder->cells[2][1].foreground, 0);
}

TEST(PageBuilder, ConcealedTextAppearsOnReveal) {
    Decoder decoder;
    showPage100(decoder, 0, {{5, "\x18SECRET\x07" "OPEN"}});
    EXPECT_EQ(decoder->cells[5][1].foreground, decoder->cells[5][1].background);
    EXPECT_EQ(decoder->cells[5][9].foreground, 7) << "a colour code ends concealment";
    TTXDECConceal(decoder.get());
    EXPECT_EQ(decoder->cells[5][1].foreground, 7);
    // A new page is concealed again.
    TTXDECGetPageEx(decoder.get(), 0x1000000);
    EXPECT_EQ(decoder->cells[5][1].foreground, decoder->cells[5][1].background);
}

TEST(PageBuilder, MosaicsHoldAndSeparate) {
    Decoder decoder;
    showPage100(decoder, 0, {{6, "\x11\x7f\x1e\x03" "A\x12\x1a\x7f\x1c"}});
    const _TTXDECCELL* row = decoder->cells[6];
    const uint16_t fullBlock = 0x7F + 32;
    EXPECT_EQ(row[1].glyph, fullBlock);
    EXPECT_EQ(row[1].foreground, 1);
    EXPECT_EQ(row[2].glyph, fullBlock) << "hold shows the last mosaic at once";
    EXPECT_EQ(row[3].glyph, fullBlock) << "a colour change acts after its cell";
    EXPECT_EQ(row[4].glyph, glyphOf('A'));
    EXPECT_EQ(row[6].glyph, 0) << "separated acts at its cell but holds nothing here";
    EXPECT_EQ(row[7].glyph, fullBlock + 64);
    EXPECT_EQ(row[8].background, 0);
    EXPECT_EQ(row[8].foreground, 2);
}

TEST(PageBuilder, NewBackgroundTakesTheForegroundAtItsCell) {
    Decoder decoder;
    showPage100(decoder, 0, {{7, "\x04\x1dX\x1cY"}});
    EXPECT_EQ(decoder->cells[7][1].background, 4);
    EXPECT_EQ(decoder->cells[7][2].background, 4);
    EXPECT_EQ(decoder->cells[7][2].foreground, 4);
    EXPECT_EQ(decoder->cells[7][3].background, 0);
}

TEST(PageBuilder, DefaultDrawingPaintsCellsThroughThePixelOutput) {
    struct Canvas {
        std::vector<uint8_t> pixels = std::vector<uint8_t>(560 * 450, 0xFF);
    } canvas;
    Decoder decoder;
    decoder->user = &canvas; // the default drawing must not take `user` for the record
    decoder->pixelOutput = [](void* user, int x, int y, uint8_t colour) {
        auto* c = static_cast<Canvas*>(user);
        if (x >= 0 && x < 560 && y >= 0 && y < 450) c->pixels[static_cast<size_t>(y) * 560 + x] = colour;
    };
    showPage100(decoder, 0, {{7, "\x04\x1dX\x1c"}});
    // Column 2 of row 7 has a blue background; its top-left pixel is background.
    EXPECT_EQ(canvas.pixels[(18 * 7) * 560 + 14 * 2], 4);
    EXPECT_EQ(canvas.pixels[(18 * 7) * 560 + 14 * 4], 0);
    EXPECT_EQ(canvas.pixels[449 * 560 + 559], 0) << "every cell of the 25 rows is drawn";
}

} // namespace
