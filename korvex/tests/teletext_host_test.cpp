// The kernel's teletext host through the NxDvrTeletext exports: pages fed as
// blocks, the page record and its flags, page requests and clicks limited to
// 100..899, the re-entrant page-changed handler, and the rendered bitmap.
#include "kernel_fixture.h"

#include "texvale/tests/ttx_test_support.h"
#include "utilon/bitmap.h"

#include <cstring>
#include <string>
#include <thread>

using namespace kvxtest;
using texvale::test::headerPacket;
using texvale::test::Packet;
using texvale::test::rowPacket;

namespace {

// Glyph index of 'A': cells store G0 characters from 0x20 on, so 'A' (0x41) is glyph 33, the
// inverse of characterOf below.
constexpr int kGlyphA = 'A' - 0x20;

// Texvale's glyphs as 14 x 18 bits, from a decoder of our own.
struct Glyphs {
    texvale::test::Decoder decoder{1};
    // Each glyph row is two bytes with the leftmost pixel in the top bit; for x = 10, y = 3 the
    // lookup reads byte 7 (2 * 3 + 1) under mask 0x20 (0x80 >> 2).
    bool bit(uint32_t glyph, int x, int y) {
        const uint8_t* bitmap = TTXDECGetCharBitmap(decoder.get(), glyph);
        return bitmap[2 * y + x / 8] & (0x80 >> (x % 8));
    }
};

// The character of a record cell (G0 characters and their double-height halves).
char characterOf(const _NXDVRTTXCELL& cell) {
    uint32_t glyph = cell.glyph;
    // Glyphs from 586 up come in pairs that fold onto one G0 index, so both halves of a
    // double-height character read back as the same letter: 654 gives (654 - 586) / 2 = 34, which
    // is 'B'.
    if (glyph >= 586 && glyph < 586 + 2 * 96) glyph = (glyph - 586) / 2;
    // Any glyph still at 96 or above, outside G0 and its doubled pairs, shows as '?'.
    return glyph < 96 ? static_cast<char>(glyph + 0x20) : '?';
}

// The row is returned at full width, untrimmed, which is why the tests compare fixed-length
// prefixes with substr.
std::string rowText(const _NXDVRTTXPAGE& page, int row) {
    std::string text;
    for (const auto& cell : page.cells[row]) text += characterOf(cell);
    return text;
}

// Colours as the application passes them (0x00BBGGRR): slot n holds the
// teletext colour whose bits, blue-green-red, read n. Backgrounds are the
// same colours at half intensity so that a slot mix-up shows.
_NXDVRTTXCOLORS colourTable() {
    // Zero-initialised so that any slot the loop does not set stays black.
    _NXDVRTTXCOLORS table{};
    for (uint32_t slot = 0; slot < 8; ++slot) {
        // Bit 0 of the slot selects 0xFF0000, bit 1 0x00FF00 and bit 2 0x0000FF, so slot 3 holds
        // 0xFFFF00 and slot 9 + 3 holds 0x7F7F00.
        const uint32_t full = (slot & 1 ? 0xFF0000u : 0) | (slot & 2 ? 0x00FF00u : 0) | (slot & 4 ? 0x0000FFu : 0);
        table.colors[slot] = full;
        // The mask stops the shift from carrying a channel's low bit into its neighbour: 0xFF0000
        // >> 1 is 0x7F8000, and the mask leaves 0x7F0000.
        table.colors[9 + slot] = (full >> 1) & 0x7F7F7F;
    }
    // Slots 8 and 17 are the extra greys that expectedRgb returns for colour code 8.
    table.colors[8] = 0x404040;
    table.colors[17] = 0x202020;
    return table;
}

// What GetDIBPixel reports for teletext colour code `code` (0..15).
uint32_t expectedRgb(uint8_t code, bool background) {
    // Codes 9..15 fold onto 1..7 while 8 stays 8, so code 12 gives c = 4, which is 0x0000FF as
    // foreground and 0x00007F as background.
    const uint32_t c = code > 8 ? code - 8 : code;
    if (c == 8) return background ? 0x202020 : 0x404040;
    const uint32_t level = background ? 0x7F : 0xFF;
    return (c & 1 ? level << 16 : 0) | (c & 2 ? level << 8 : 0) | (c & 4 ? level : 0);
}

uint32_t pixel(const DIB* dib, int x, int y) { return GetDIBPixel(dib, x, y, nullptr, nullptr, nullptr); }

// Frees the bitmap in its destructor, so an ASSERT that returns early from a test still releases
// it.
struct BitmapOwner {
    DIB* dib = nullptr;
    ~BitmapOwner() { NxDvrFreeTeletextRenderedPage(&dib); }
};

class TeletextKernel : public StartedKernel {
protected:
    void SetUp() override {
        StartedKernel::SetUp();
        // The host is kept so that tests can also call its own methods (page, conceal,
        // setPageChangedHandler) next to the exports.
        host_ = telvana::korvex::kernelTeletextHost();
        ASSERT_TRUE(host_);
        // As the application does when it opens the teletext window.
        ASSERT_EQ(NxDvrTeletextReqPage(100), 0);
    }
    void TearDown() override {
        // The host reference is dropped before the kernel is stopped by the base fixture.
        host_.reset();
        StartedKernel::TearDown();
    }

    // Sends the packets as one PES through the distribution callback, in
    // normal-speed blocks, as the block builder would.
    void deliver(const std::vector<Packet>& packets) {
        // counter_ is passed by address so that each deliver call carries on from where the
        // previous one left off.
        const auto ts = texvale::test::tsOf(texvale::test::pesOf(packets), TSP_TELETEXT_PID, &counter_);
        // A last partial block is filled up with null packets on PID 0x1FFF, so every block handed
        // to DistributeData is full.
        for (size_t at = 0; at < ts.size(); at += TSP_PACKETS_PER_BLOCK) {
            _NXDVR_TSP_PACKET block{};
            block.header.speed = NXDVR_SPEED_NORMAL;
            for (size_t i = 0; i < TSP_PACKETS_PER_BLOCK; ++i) {
                if (at + i < ts.size()) {
                    std::memcpy(block.packets[i], ts[at + i].data(), 188);
                } else {
                    const auto null = tsPacket(0x1FFF, 0, 0xFF);
                    std::memcpy(block.packets[i], null.data(), 188);
                }
            }
            telvana::korvex::DistributeData(NXDVR_DATA_BLOCK, &block);
        }
    }

    // Page 1TU (`page` as 0xTU) with the given rows; the next header of the
    // magazine ends it.
    void sendPage(int page, const std::vector<std::string>& rows, uint32_t control = 0, uint32_t subcode = 0) {
        // The erase bit is always set so a resend replaces the earlier rows; rows[0] lands on row
        // 1 and empty strings are skipped, so {"", "", "", "x"} puts "x" on row 4.
        std::vector<Packet> packets{headerPacket(1, page, subcode, control | kTtxC4Erase, "TELVANA")};
        for (size_t row = 0; row < rows.size(); ++row)
            if (!rows[row].empty()) packets.push_back(rowPacket(1, int(row) + 1, rows[row]));
        // The header of page 0x99 in the same magazine closes the page just sent, so it can be
        // shown at once.
        packets.push_back(headerPacket(1, 0x99, 0, kTtxC4Erase, "TELVANA"));
        deliver(packets);
    }

    // EXPECT rather than ASSERT, so a failing get still hands back a zeroed page and the test can
    // go on.
    _NXDVRTTXPAGE currentPage() {
        _NXDVRTTXPAGE page{};
        EXPECT_EQ(NxDvrTeletextGetPage(&page), 0);
        return page;
    }

    std::shared_ptr<telvana::korvex::TeletextHost> host_;
    int counter_ = 0;
};

} // namespace

TEST_F(TeletextKernel, FedPageReachesTheRecordAndNotifies) {
    // The count is read before sending so the check below proves that this page caused at least
    // one notification.
    const int before = notifications_.load();
    sendPage(0x00, {"", "", "", "Page 100 says hello"});
    const _NXDVRTTXPAGE page = currentPage();
    EXPECT_EQ(page.pageNumber, 100u);
    EXPECT_EQ(rowText(page, 4).substr(0, 19), "Page 100 says hello");
    EXPECT_GT(notifications_.load(), before);
    EXPECT_GT(host_->teletextPackets(), 0u);
}

TEST_F(TeletextKernel, PageFlagsComeFromTheShownPagesControlBits) {
    struct Case {
        uint32_t control;
        uint32_t flags;
    } cases[] = {
        {0, 0},
        {kTtxC5Newsflash, NXDVR_TTXPAGE_BOXED},
        {kTtxC6Subtitle, NXDVR_TTXPAGE_BOXED},
        {5u << kTtxNationalShift, 5u << NXDVR_TTXPAGE_NATIONAL_SHIFT},
        {kTtxC6Subtitle | 7u << kTtxNationalShift, NXDVR_TTXPAGE_BOXED | 7u << NXDVR_TTXPAGE_NATIONAL_SHIFT},
    };
    for (const Case& c : cases) {
        // Each case resends page 100, so the page being shown carries that case's control bits.
        sendPage(0x00, {"Flags"}, c.control);
        EXPECT_EQ(currentPage().pageFlags, c.flags) << "control " << c.control;
    }
}

TEST_F(TeletextKernel, PageNumbersOutside100To899AreRefused) {
    sendPage(0x00, {"Index"});
    sendPage(0x50, {"Page 150"});
    // Requests at the edges are refused: 0x8FF is 2303 and 0xFFFFFFFF is the largest value, both
    // above 899, and after each refusal the recorded page must still be 150.
    ASSERT_EQ(NxDvrTeletextReqPage(150), 0);
    for (uint32_t number : {0u, 99u, 900u, 999u, 0x8FFu, 0xFFFFFFFFu}) {
        EXPECT_EQ(NxDvrTeletextReqPage(number), NXDVR_E_FAIL) << number;
        EXPECT_EQ(currentPage().pageNumber, 150u) << number;
    }
}

TEST_F(TeletextKernel, EveryStepLandsOnAPageOf100To899OrRequestsNothing) {
    // Only pages 100 and 899 exist: every step leads off the ends.
    deliver({headerPacket(1, 0x00, 0, kTtxC4Erase, "A"), rowPacket(1, 1, "First"),
             headerPacket(8, 0x99, 0, kTtxC4Erase, "B"), rowPacket(8, 1, "Last"),
             headerPacket(1, 0x01, 0, kTtxC4Erase, "A"), headerPacket(8, 0x98, 0, kTtxC4Erase, "B")});
    using Request = int32_t (*)(uint32_t*);
    const Request steps[] = {NxDvrTeletextReqPageUp,        NxDvrTeletextReqPageDown,
                             NxDvrTeletextReqPageNextTopic, NxDvrTeletextReqPagePrevTopic,
                             NxDvrTeletextReqLinkPageRED,   NxDvrTeletextReqLinkPageGREEN,
                             NxDvrTeletextReqLinkPageYELLOW, NxDvrTeletextReqLinkPageBLUE};
    for (uint32_t start : {100u, 899u}) {
        for (size_t i = 0; i < std::size(steps); ++i) {
            // Each step starts again from the same page so that steps do not build on each other.
            ASSERT_EQ(NxDvrTeletextReqPage(start), 0);
            // The sentinel shows whether a failing step wrote to out.
            uint32_t out = 12345;
            const int32_t result = steps[i](&out);
            const uint32_t recorded = currentPage().pageNumber;
            // Either outcome passes, but a success must land in 100..899 and match the record, and
            // a failure must leave both out and the shown page as they were.
            if (result == 0) {
                EXPECT_GE(out, 100u) << "step " << i << " from " << start;
                EXPECT_LE(out, 899u) << "step " << i << " from " << start;
                EXPECT_EQ(recorded, out) << "step " << i << " from " << start;
            } else {
                EXPECT_EQ(out, 12345u) << "step " << i << " from " << start;
                EXPECT_EQ(recorded, start) << "step " << i << " from " << start;
            }
        }
    }
}

TEST_F(TeletextKernel, SubPageStepShowsTheNextSubpageAndKeepsThePageNumber) {
    // Subcodes 1 and 2 make two subpages of page 100; which one is shown first is not fixed, so
    // the test records it and expects the step to show the other.
    sendPage(0x00, {"First subpage"}, 0, 1);
    sendPage(0x00, {"Second subpage"}, 0, 2);
    ASSERT_EQ(NxDvrTeletextReqPage(100), 0);
    // Fourteen cells cover "Second subpage"; "First subpage" is 13 characters, so its prefix ends
    // in the blank cell after it.
    const std::string shown = rowText(currentPage(), 1).substr(0, 14);
    ASSERT_TRUE(shown == "First subpage " || shown == "Second subpage") << shown;
    uint32_t out = 0;
    ASSERT_EQ(NxDvrTeletextReqSubPageUp(&out), 0);
    EXPECT_EQ(out, 100u);
    const _NXDVRTTXPAGE after = currentPage();
    EXPECT_NE(rowText(after, 1).substr(0, 14), shown);
    EXPECT_EQ(after.pageNumber, 100u);
}

TEST_F(TeletextKernel, ClickOnAPageNumberGivesThatPage) {
    sendPage(0x00, {"", "See 150 for news", "", "Not 099 nor 950"});
    // rows[1] lands on row 2, as in sendPage.
    const std::string row2 = rowText(currentPage(), 2);
    const int at = int(row2.find("150"));
    ASSERT_GE(at, 0) << row2;
    // Each of the three digit cells of "150" must give page 150.
    for (int column = at; column < at + 3; ++column) {
        uint32_t out = 0;
        EXPECT_EQ(NxDvrGetPageAtPosition(nullptr, column, 2, &out), 0) << column;
        EXPECT_EQ(out, 150u) << column;
    }
    struct Miss {
        int column, row;
    } misses[] = {{20, 10}, {4, 4}, {12, 4}, {-1, 2}, {40, 2}, {at, -1}, {at, 25}};
    for (const Miss& m : misses) {
        uint32_t out = 0;
        EXPECT_EQ(NxDvrGetPageAtPosition(nullptr, m.column, m.row, &out), NXDVR_E_FAIL) << m.column << "," << m.row;
        // Although the call fails, out must hold 100, the page being shown.
        EXPECT_EQ(out, 100u) << m.column << "," << m.row;
    }
    // With no place to write the result the click fails even on a page number.
    EXPECT_EQ(NxDvrGetPageAtPosition(nullptr, at, 2, nullptr), NXDVR_E_FAIL);
}

TEST_F(TeletextKernel, PageChangedHandlerMayCallBackInOnAnyThread) {
    std::vector<std::string> seen;
    std::vector<std::thread::id> threads;
    // The handler reads the page and conceals from inside the host's own callback, on whichever
    // thread fed the data.
    host_->setPageChangedHandler([&](uint32_t) {
        // Re-enters the host's lock from inside the decoder's callback.
        seen.push_back(rowText(host_->page(), 1));
        threads.push_back(std::this_thread::get_id());
        host_->conceal();
    });
    std::thread::id feederId;
    std::thread feeder([&] {
        feederId = std::this_thread::get_id();
        sendPage(0x00, {"From the player thread"});
    });
    // Joining before the main thread sends keeps the two threads from writing seen and threads at
    // the same time.
    feeder.join();
    sendPage(0x00, {"From the live thread"});
    // The handler is cleared before the lambda's captured locals go out of scope, so no later
    // callback can reach them.
    host_->setPageChangedHandler({});
    ASSERT_FALSE(seen.empty());
    EXPECT_NE(std::find(threads.begin(), threads.end(), feederId), threads.end());
    EXPECT_NE(std::find(threads.begin(), threads.end(), std::this_thread::get_id()), threads.end());
    // The live thread sent last, so its text must be the last one seen.
    EXPECT_EQ(seen.back().substr(0, 20), "From the live thread");
}

TEST_F(TeletextKernel, ExportsFailWithoutAHost) {
    // Setting up with 0 leaves no host, after which each export tried here must fail and leave its
    // output alone.
    ASSERT_EQ(NxDvrSetupTeletextDecoder(0), 0);
    _NXDVRTTXPAGE page{};
    uint32_t out = 0;
    DIB* dib = nullptr;
    const _NXDVRTTXCOLORS colours = colourTable();
    EXPECT_EQ(NxDvrTeletextReqPage(100), NXDVR_E_FAIL);
    EXPECT_EQ(NxDvrTeletextReqPageUp(&out), NXDVR_E_FAIL);
    EXPECT_EQ(NxDvrTeletextGetPage(&page), NXDVR_E_FAIL);
    EXPECT_EQ(NxDvrGetPageAtPosition(&page, 0, 0, &out), NXDVR_E_FAIL);
    EXPECT_EQ(NxDvrTeletextRenderPage(&page, nullptr, &colours, &dib), NXDVR_E_FAIL);
    EXPECT_EQ(dib, nullptr);
    EXPECT_EQ(NxDvrTeletextConceal(), NXDVR_E_FAIL);
    EXPECT_EQ(NxDvrTeletextSetTextTopUI("123"), NXDVR_E_FAIL);
}

TEST_F(TeletextKernel, WideTopUiTextIsRefusedWhenItDoesNotConvert) {
    // U+00E9 converts to the narrow form and is accepted; U+20AC has no equivalent and is refused.
    EXPECT_EQ(NxDvrTeletextSetTextTopUIW(L"12\u00e9"), 0);
    EXPECT_EQ(NxDvrTeletextSetTextTopUIW(L"1\u20ac"), NXDVR_E_FAIL);
    // 1023 characters are accepted and 1024 are refused.
    EXPECT_EQ(NxDvrTeletextSetTextTopUIW(std::wstring(1023, L'1').c_str()), 0);
    EXPECT_EQ(NxDvrTeletextSetTextTopUIW(std::wstring(1024, L'1').c_str()), NXDVR_E_FAIL);
}

// ---- rendering

TEST_F(TeletextKernel, RenderRefusesUnusableBitmapsAndCreatesOneForANullPage) {
    const _NXDVRTTXCOLORS colours = colourTable();
    const _NXDVRTTXPAGE page = currentPage();
    // With nowhere to put the bitmap, rendering fails.
    EXPECT_EQ(NxDvrTeletextRenderPage(&page, nullptr, &colours, nullptr), NXDVR_E_FAIL);
    struct Bad {
        int width, height, bits;
    } bad[] = {{320, 240, 32}, {559, 450, 32}, {560, 449, 32}, {560, 450, 24}, {560, 450, 16}};
    for (const Bad& b : bad) {
        DIB* dib = NewDIB(b.width, b.height, b.bits, nullptr);
        ASSERT_TRUE(dib);
        // The header copy proves that a refused render leaves the bitmap unchanged.
        const DIB before = *dib;
        EXPECT_EQ(NxDvrTeletextRenderPage(&page, nullptr, &colours, &dib), NXDVR_E_FAIL) << b.width << "x" << b.height;
        EXPECT_EQ(std::memcmp(&before, dib, sizeof before), 0);
        EXPECT_EQ(NxDvrFreeTeletextRenderedPage(&dib), 0);
        EXPECT_EQ(dib, nullptr);
    }
    BitmapOwner created;
    // A null page with no bitmap still renders, creating a 560 x 450 bitmap at 32 bits.
    ASSERT_EQ(NxDvrTeletextRenderPage(nullptr, nullptr, &colours, &created.dib), 0);
    ASSERT_TRUE(created.dib);
    EXPECT_EQ(created.dib->biWidth, 560);
    EXPECT_EQ(created.dib->biHeight, 450);
    EXPECT_EQ(created.dib->biBitCount, 32);
    // Freeing with no pointer to a bitmap fails.
    EXPECT_EQ(NxDvrFreeTeletextRenderedPage(nullptr), NXDVR_E_FAIL);
    // A page without colours cannot be drawn.
    EXPECT_EQ(NxDvrTeletextRenderPage(&page, nullptr, nullptr, &created.dib), NXDVR_E_FAIL);
}

TEST_F(TeletextKernel, EveryColourCodeSelectsItsSlotForForegroundAndBackground) {
    _NXDVRTTXPAGE page{};
    // Column is the foreground code and row the background code, so the first 16 x 16 cells cover
    // every pair of the 16 codes.
    for (int row = 0; row < 16; ++row)
        for (int column = 0; column < 16; ++column)
            page.cells[row][column] = {uint8_t(column), uint8_t(row), uint16_t(kGlyphA)};
    const _NXDVRTTXCOLORS colours = colourTable();
    BitmapOwner bitmap;
    ASSERT_EQ(NxDvrTeletextRenderPage(&page, nullptr, &colours, &bitmap.dib), 0);
    Glyphs glyphs;
    for (int row = 0; row < 16; ++row)
        for (int column = 0; column < 16; ++column)
            for (int y = 0; y < 18; ++y)
                for (int x = 0; x < 14; ++x) {
                    const bool ink = glyphs.bit(kGlyphA, x, y);
                    const uint32_t want = expectedRgb(ink ? uint8_t(column) : uint8_t(row), !ink);
                    // Cells are 14 x 18 pixels from the top left, so column 3, row 2 starts at
                    // pixel (42, 36).
                    const uint32_t got = pixel(bitmap.dib, column * 14 + x, row * 18 + y);
                    if (got != want) {
                        ADD_FAILURE() << "foreground " << column << " background " << row << " pixel " << x << ","
                                      << y << ": " << std::hex << got << " instead of " << want;
                        // Stops at the first wrong pixel rather than reporting thousands.
                        return;
                    }
                }
}

TEST_F(TeletextKernel, DecodedAttributesAndDoubleHeightRender) {
    // Row 1: blue background, red "A" in column 3. Row 3: double-height "D"
    // in column 1, whose lower half fills row 4.
    sendPage(0x00, {"\x04\x1d\x01" "A", "", "\x0d" "D"});
    const _NXDVRTTXPAGE page = currentPage();
    ASSERT_EQ(characterOf(page.cells[1][3]), 'A');
    ASSERT_EQ(characterOf(page.cells[3][1]), 'D');
    ASSERT_EQ(characterOf(page.cells[4][1]), 'D');
    const _NXDVRTTXCOLORS colours = colourTable();
    BitmapOwner bitmap;
    ASSERT_EQ(NxDvrTeletextRenderPage(&page, nullptr, &colours, &bitmap.dib), 0);
    Glyphs glyphs;
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 14; ++x) {
            const bool ink = glyphs.bit(kGlyphA, x, y);
            // Row 1 starts at y = 18 and column 3 at x = 42; ink is red (0xFF0000) and the rest
            // blue at half intensity (0x00007F), as colourTable gives.
            ASSERT_EQ(pixel(bitmap.dib, 3 * 14 + x, 18 + y), ink ? 0xFF0000u : 0x00007Fu) << x << "," << y;
        }
    const int glyphD = 'D' - 0x20;
    // The double-height cell covers 36 pixel rows from y = 54, each glyph row drawn twice (y / 2),
    // in white on black.
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 14; ++x) {
            const bool ink = glyphs.bit(glyphD, x, y / 2);
            ASSERT_EQ(pixel(bitmap.dib, 14 + x, 3 * 18 + y), ink ? 0xFFFFFFu : 0u) << x << "," << y;
        }
}

TEST_F(TeletextKernel, RenderingWithAPreviousPageDrawsOnlyChangedCells) {
    sendPage(0x00, {"Some text to draw", "\x03" "in yellow"});
    const _NXDVRTTXPAGE page = currentPage();
    const _NXDVRTTXCOLORS colours = colourTable();
    BitmapOwner first, second;
    ASSERT_EQ(NxDvrTeletextRenderPage(&page, nullptr, &colours, &first.dib), 0);
    ASSERT_EQ(NxDvrTeletextRenderPage(&page, nullptr, &colours, &second.dib), 0);
    const uint32_t size = GetDIBSize(first.dib);
    // The pixels follow the header, biSize bytes into the bitmap.
    auto pixels = [](DIB* dib) { return reinterpret_cast<uint8_t*>(dib) + dib->biSize; };
    EXPECT_EQ(std::memcmp(pixels(first.dib), pixels(second.dib), size), 0);

    // The same page again with itself as previous page changes no pixel.
    std::vector<uint8_t> before(pixels(first.dib), pixels(first.dib) + size);
    // With the page as its own previous page no cell differs, so nothing may be drawn.
    ASSERT_EQ(NxDvrTeletextRenderPage(&page, &page, &colours, &first.dib), 0);
    EXPECT_EQ(std::memcmp(pixels(first.dib), before.data(), size), 0);

    // One changed cell redraws exactly its 14 x 18 pixels.
    _NXDVRTTXPAGE changed = page;
    // Foreground code 1 on background code 4 draws 0xFF0000 ink on 0x00007F, at x 98..111 and y
    // 90..107.
    changed.cells[5][7] = {1, 4, uint16_t(kGlyphA)};
    ASSERT_EQ(NxDvrTeletextRenderPage(&changed, &page, &colours, &first.dib), 0);
    Glyphs glyphs;
    int differing = 0;
    for (int y = 0; y < 450; ++y)
        for (int x = 0; x < 560; ++x) {
            if (x / 14 == 7 && y / 18 == 5) {
                const bool ink = glyphs.bit(kGlyphA, x % 14, y % 18);
                ASSERT_EQ(pixel(first.dib, x, y), ink ? 0xFF0000u : 0x00007Fu) << x << "," << y;
            } else if (pixel(first.dib, x, y) != pixel(second.dib, x, y)) {
                ++differing;
            }
        }
    EXPECT_EQ(differing, 0);
}
