// The page cache by priority, the start-up choice of the first page, and the
// page-present map.
#include <gtest/gtest.h>

#include "texvale/tests/ttx_test_support.h"

namespace {

using namespace texvale::test;

// Header, one row and a completing header of the same magazine.
std::vector<Packet> pageOf(int magazine, int page, uint32_t subcode, const std::string& row) {
    return {headerPacket(magazine, page, subcode, kTtxC4Erase), rowPacket(magazine, 1, row),
            headerPacket(magazine, 0xFF, 0, 0)}; // a time-filling header completes it
}

TEST(PageCache, FullCacheKeepsHigherPrioritiesButStillShowsTheRequestedPage) {
    Decoder decoder(2);
    putPackets(decoder.get(), pageOf(1, 0x01, 0, "ONE-O-ONE"));
    putPackets(decoder.get(), pageOf(1, 0x00, 0, "HUNDRED"));
    TTXDECGetPage(decoder.get(), 0x1013F7F); // into the history
    TTXDECGetPage(decoder.get(), 0x1003F7F); // shown, and the user page
    ASSERT_EQ(decoder->cacheUsed, 2u);
    TTXDECGetPage(decoder.get(), 0x3453F7F);
    ASSERT_EQ(decoder->requestedPage, 0x3453F7Fu);
    putPackets(decoder.get(), pageOf(3, 0x45, 0, "REQUESTED"));
    EXPECT_EQ(TTXDECFindCachePage(decoder.get(), 0x3453F7F), nullptr) << "lower priority than all cached";
    EXPECT_EQ(TTXDECGetUserPage(decoder.get()), 0x3450000u);
    EXPECT_EQ(rowText(decoder.get(), 1, 0, 8), "REQUESTED");
    EXPECT_NE(TTXDECFindCachePage(decoder.get(), 0x1013F7F), nullptr);
    EXPECT_NE(TTXDECFindCachePage(decoder.get(), 0x1003F7F), nullptr);
}

TEST(PageCache, FullCacheEvictsTheLowestPriorityBelowTheNewPage) {
    Decoder decoder(2);
    putPackets(decoder.get(), pageOf(2, 0x34, 0, "PLAIN"));  // priority 0
    putPackets(decoder.get(), pageOf(2, 0x00, 0, "BLOCK"));  // x00
    putPackets(decoder.get(), pageOf(2, 0x10, 0, "GROUP"));  // xy0: above a plain page
    EXPECT_EQ(TTXDECFindCachePage(decoder.get(), 0x2343F7F), nullptr);
    EXPECT_NE(TTXDECFindCachePage(decoder.get(), 0x2003F7F), nullptr);
    EXPECT_NE(TTXDECFindCachePage(decoder.get(), 0x2103F7F), nullptr);
}

TEST(PageCache, PrioritiesFollowTheRules) {
    Decoder decoder;
    putPackets(decoder.get(), pageOf(1, 0x50, 0, "SHOWN"));
    TTXDECGetPage(decoder.get(), 0x1503F7F);
    TTXDECGetPage(decoder.get(), 0x3403F7F); // requested, not cached
    struct Case {
        uint32_t code;
        uint32_t priority;
    } cases[] = {
        {0x1500002, 0xFF20FFFF - 2},  // the shown page number
        {0x3460001, 0xFB00FFFF - 1},  // same magazine and tens as the request
        {0x3560000, 0},               // another tens digit
        {0x1000000, 0xFF00FFFF},      // the user page
        {0x1F00000, 0xFE00FFFF},      // the TOP table
        {0x4000005, 0xD000FFFF - 5},  // x00
        {0x4230000, 0},
        {0x4200000, 0xC000FFFF},      // xy0
    };
    for (const Case& c : cases)
        EXPECT_EQ(TTXDECGetCachePrioOfPage(decoder.get(), c.code), c.priority) << std::hex << c.code;
}

TEST(StartPage, InitialPageFromPacket830IsShown) {
    Decoder decoder;
    putPackets(decoder.get(), pageOf(2, 0x22, 0, "START"));
    putPackets(decoder.get(), {initialPagePacket(0x222)});
    EXPECT_EQ(TTXDECGetIndexPage(decoder.get(), 1), 0x2223F7Fu);
    EXPECT_EQ(TTXDECGetUserPage(decoder.get()), 0x2220000u);
}

TEST(StartPage, WithoutPacket830TheUserPageIsShownAfter5000Packets) {
    Decoder decoder;
    putPackets(decoder.get(), pageOf(1, 0x00, 0, "USER PAGE"));
    const Packet filler = rowPacket(2, 5, "FILL");
    for (int i = 0; i < 4996; ++i) TTXDECPutTtx(decoder.get(), filler.data());
    TTXDECFlash(decoder.get());
    EXPECT_EQ(decoder->displayPage.pageCode, kTtxNoPage) << "4999 packets: still waiting";
    TTXDECPutTtx(decoder.get(), filler.data());
    TTXDECFlash(decoder.get());
    EXPECT_EQ(TTXDECGetUserPage(decoder.get()), 0x1000000u);
    EXPECT_EQ(rowText(decoder.get(), 1, 0, 8), "USER PAGE");
}

TEST(PagePresent, MapFollowsCompletedPagesAndTopTableVetoes) {
    Decoder decoder(100, kTtxFlagTop);
    putPackets(decoder.get(), pageOf(1, 0x23, 0, "A"));
    putPackets(decoder.get(), pageOf(1, 0x24, 0, "B"));
    EXPECT_EQ(TTXDECPagePresentChk(decoder.get(), 0x1233F7F), 1);
    EXPECT_EQ(TTXDECPagePresentChk(decoder.get(), 0x1253F7F), 0);
    // A basic TOP table listing 123 but not 124, and one additional table.
    std::vector<Packet> packets = {headerPacket(1, 0xF0, 0, kTtxC4Erase)};
    for (int row = 1; row <= 20; ++row) {
        Packet packet{};
        putAddress(packet, 1, row);
        for (int i = 0; i < 40; ++i) packet[2 + i] = hamming84Byte((row - 1) * 40 + i == 23 ? 8 : 0);
        packets.push_back(toWire(packet));
    }
    Packet links{};
    putAddress(links, 1, 21);
    const int entry[8] = {1, 0xF, 2, 0, 0, 0, 0, 2}; // page 1F2, type 2 (additional table)
    for (int i = 0; i < 40; ++i) links[2 + i] = hamming84Byte(i < 8 ? entry[i] : (i == 8 ? 0xF : 0));
    packets.push_back(toWire(links));
    Packet rest{};
    putAddress(rest, 1, 22);
    for (int i = 0; i < 40; ++i) rest[2 + i] = hamming84Byte(0xF);
    packets.push_back(toWire(rest));
    packets.push_back(headerPacket(1, 0xFF, 0, 0));
    putPackets(decoder.get(), packets);
    ASSERT_TRUE(decoder->topValid);
    EXPECT_EQ(TTXDECPagePresentChk(decoder.get(), 0x1233F7F), 1);
    EXPECT_EQ(TTXDECPagePresentChk(decoder.get(), 0x1243F7F), 0) << "received, but absent from TOP";
    TTXDECPagePresentClr(decoder.get());
    EXPECT_EQ(TTXDECPagePresentChk(decoder.get(), 0x1233F7F), 0);
}

} // namespace
