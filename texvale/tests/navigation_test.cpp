// Page selection and the on-screen interface: digit entry, stepping, tens
// blocks, subpages, clicks on page numbers, the navigation line, and a host
// whose page-changed callback calls back into the decoder.
#include <gtest/gtest.h>

#include <thread>

#include "texvale/decoder_host.h"
#include "texvale/tests/ttx_test_support.h"

namespace {

using namespace texvale::test;

constexpr uint32_t kUiFlags = kTtxFlagPageNumberField | kTtxFlagNavigationLine;

void addPage(Decoder& decoder, int magazine, int page, uint32_t subcode, const std::vector<std::string>& rows = {}) {
    std::vector<Packet> packets = {headerPacket(magazine, page, subcode, kTtxC4Erase)};
    for (size_t i = 0; i < rows.size(); ++i) packets.push_back(rowPacket(magazine, static_cast<int>(i) + 1, rows[i]));
    packets.push_back(headerPacket(magazine, 0xFF, 0, 0));
    putPackets(decoder.get(), packets);
}

int shownNumber(Decoder& decoder) { return TTXDECHexPageToDecPage(TTXDECGetUserPage(decoder.get())); }

TEST(DigitEntry, ZeroOrNineFirstIsIgnoredAndThreeDigitsRequestThePage) {
    Decoder decoder(100, kUiFlags);
    TTXDECInitUI(decoder.get());
    for (int key : {0, 9}) {
        TTXDECKeyUI(decoder.get(), key);
        EXPECT_EQ(decoder->digitCount, 0u) << key;
    }
    TTXDECKeyUI(decoder.get(), 1);
    TTXDECKeyUI(decoder.get(), 0);
    EXPECT_EQ(rowText(decoder.get(), 0, 2, 4), "10.");
    EXPECT_NE(decoder->flags & kTtxFlagDigitEntry, 0u);
    TTXDECKeyUI(decoder.get(), 0);
    EXPECT_EQ(decoder->requestedPage, 0x1003F7Fu);
    EXPECT_EQ(decoder->flags & kTtxFlagDigitEntry, 0u);
    addPage(decoder, 1, 0x00, 0, {"HUNDRED"});
    EXPECT_EQ(shownNumber(decoder), 100);
}

TEST(DigitEntry, KeysAreIgnoredWhileTheInterfaceIsOff) {
    Decoder decoder(100, kUiFlags);
    TTXDECKeyUI(decoder.get(), 1);
    EXPECT_EQ(decoder->digitCount, 0u);
}

TEST(Stepping, InSequenceWrapsAtTheEnds) {
    Decoder decoder;
    const struct {
        uint32_t from;
        uint32_t next, previous;
    } cases[] = {{0x8993F7F, 0x1003F7F, 0x8983F7F}, {0x1003F7F, 0x1013F7F, 0x8993F7F}, {0x1593F7F, 0x1603F7F, 0x1583F7F}};
    for (const auto& c : cases) {
        EXPECT_EQ(TTXDECGetNextPageInSeq(decoder.get(), c.from), c.next) << std::hex << c.from;
        EXPECT_EQ(TTXDECGetPrevPageInSeq(decoder.get(), c.from), c.previous) << std::hex << c.from;
    }
}

TEST(Stepping, NextPageKeyFrom899GoesTo100) {
    Decoder decoder(100, kUiFlags);
    TTXDECInitUI(decoder.get());
    addPage(decoder, 8, 0x99, 0, {"LAST"});
    addPage(decoder, 1, 0x00, 0, {"FIRST"});
    TTXDECGetPage(decoder.get(), 0x8993F7F);
    ASSERT_EQ(shownNumber(decoder), 899);
    TTXDECKeyUI(decoder.get(), 18);
    EXPECT_EQ(shownNumber(decoder), 100);
}

TEST(Stepping, TensBlocksAndPresentPages) {
    Decoder decoder;
    for (int page : {0x23, 0x50, 0x54, 0x71}) addPage(decoder, 1, page, 0);
    EXPECT_EQ(TTXDECGetPrev10Page(decoder.get(), 0x1543F7F), 0x1503F7Fu);
    EXPECT_EQ(TTXDECGetPrev10Page(decoder.get(), 0x1503F7F), 0x1203F7Fu);
    EXPECT_EQ(TTXDECGetNext10Page(decoder.get(), 0x1233F7F), 0x1503F7Fu);
    EXPECT_EQ(TTXDECGetNextPage(decoder.get(), 0x1543F7F), 0x1713F7Fu);
    EXPECT_EQ(TTXDECGetPrevPage(decoder.get(), 0x1503F7F), 0x1233F7Fu);
    EXPECT_EQ(TTXDECGetNextPage(decoder.get(), 0x1713F7F), 0x1003F7Fu) << "none: page 100";
}

TEST(Subpages, StepsStopAtTheEndsAndNeverGoBackToSubpageZero) {
    Decoder decoder;
    for (uint32_t subcode : {0u, 1u, 2u, 3u}) addPage(decoder, 1, 0x50, subcode);
    EXPECT_EQ(TTXDECGetNextSubPage(decoder.get(), 0x1500003), 0x1500003u);
    EXPECT_EQ(TTXDECGetNextSubPage(decoder.get(), 0x1500001), 0x1500002u);
    EXPECT_EQ(TTXDECGetPrevSubPage(decoder.get(), 0x1500001), 0x1500001u);
    EXPECT_EQ(TTXDECGetPrevSubPage(decoder.get(), 0x1503F7F), 0x1500003u);
    _TTXDECSUBPAGEINFO info{};
    EXPECT_EQ(TTXDECGetSubPageInfo(decoder.get(), 0x1500002, &info), 3);
    EXPECT_EQ(info.count, 4u);
    EXPECT_EQ(info.highest, 3u);
    EXPECT_EQ(info.present[0], 0x0F);
}

TEST(Clicks, PageNumberUnderAnyOfItsDigits) {
    Decoder decoder;
    addPage(decoder, 1, 0x00, 0, {"SEE 245 OR 950 OR 099 X"});
    TTXDECGetPage(decoder.get(), 0x1003F7F);
    for (int column : {4, 5, 6})
        EXPECT_EQ(TTXDECGetPageAtPosition(decoder.get(), column, 1), 0x2453F7Fu) << column;
    for (int column : {3, 7, 40, -1}) EXPECT_EQ(TTXDECGetPageAtPosition(decoder.get(), column, 1), kTtxNoPage) << column;
    // Numbers outside 100..899 are no pages.
    for (int column : {11, 12, 13, 18, 19, 20})
        EXPECT_EQ(TTXDECGetPageAtPosition(decoder.get(), column, 1), kTtxNoPage) << column;
    EXPECT_EQ(TTXDECGetPageAtPosition(decoder.get(), 0, 26), kTtxNoPage);
}

TEST(NavigationLine, PlainLinksShowTheDefaultTexts) {
    Decoder decoder(100, kUiFlags);
    TTXDECInitUI(decoder.get());
    addPage(decoder, 1, 0x23, 0, {"PAGE"});
    addPage(decoder, 1, 0x00, 0, {"INDEX"});
    TTXDECGetPage(decoder.get(), 0x1003F7F);
    EXPECT_EQ(rowText(decoder.get(), 24), "  -    +        <<              >>      ");
    EXPECT_EQ(decoder->cells[24][0].background, 1);
    EXPECT_EQ(decoder->cells[24][7].background, 2);
    EXPECT_EQ(decoder->cells[24][12].background, 3);
    EXPECT_EQ(decoder->cells[24][30].background, 6);
    EXPECT_EQ(TTXDECGetLinkPageGREEN(decoder.get()), 0x1233F7Fu);
    EXPECT_EQ(TTXDECGetPageAtPosition(decoder.get(), 7, 24), 0x1233F7Fu);
    TTXDECKeyUI(decoder.get(), 12); // green
    EXPECT_EQ(shownNumber(decoder), 123);
    TTXDECHideUI(decoder.get());
    EXPECT_EQ(decoder->cells[24][0].background, kTtxTransparent);
}

TEST(RollingHeader, SearchShowsEveryHeaderAndShownPageOnlyItsClock) {
    Decoder decoder;
    int notices = 0;
    decoder->user = &notices; // the default drawing must not take `user` for the record
    decoder->pageChanged = [](void* user) { ++*static_cast<int*>(user); };
    decoder->searchDivider = 3;
    TTXDECGetPage(decoder.get(), 0x3453F7F);
    notices = 0;
    for (int i = 0; i < 6; ++i)
        putPackets(decoder.get(), {headerPacket(1, 0x01, 0, kTtxC6Subtitle, "ROLLING " + std::to_string(i))});
    EXPECT_EQ(rowText(decoder.get(), 0, 8, 16), "ROLLING 5");
    EXPECT_EQ(notices, 2) << "every third header while searching";
    putPackets(decoder.get(), {headerPacket(1, 0x01, 0, kTtxC7SuppressHeader, "SUPPRESSED")});
    EXPECT_EQ(rowText(decoder.get(), 0, 8, 16), "ROLLING 5");

    addPage(decoder, 3, 0x45, 0, {"FOUND"});
    ASSERT_EQ(shownNumber(decoder), 345);
    putPackets(decoder.get(), {headerPacket(1, 0x02, 0, 0, "OTHER PAGE TEXT       12:34:56")});
    EXPECT_NE(rowText(decoder.get(), 0, 8, 17), "OTHER PAGE") << "the shown page keeps its header";
    EXPECT_EQ(rowText(decoder.get(), 0, 30, 39), "12:34:56  ");
}

TEST(Host, PageChangedCallbackMayCallBackIntoTheHost) {
    int seenPage = 0;
    texvale::DecoderHost* self = nullptr;
    texvale::DecoderHost host(100, 0, [&] {
        // Re-enters the host's lock on the same thread.
        seenPage = self->locked([](_TTXDECDATA* data) { return TTXDECHexPageToDecPage(TTXDECGetUserPage(data)); });
    });
    self = &host;
    int counter = 0;
    const auto ts = tsOf(pesOf({headerPacket(1, 0x00, 0, 0), rowPacket(1, 1, "X"), headerPacket(1, 0xFF, 0, 0),
                                initialPagePacket(0x100)}),
                         0x20, &counter);
    std::thread feeder([&] {
        for (const auto& packet : ts) host.putTs(packet.data());
    });
    feeder.join();
    EXPECT_EQ(seenPage, 100);
}

} // namespace
