// Cutting PES packets and sections into transport packets: every size that
// lands on a boundary of the adaptation-field rules, with and without PCR.
#include "tools/tsgen/ts_packetizer.h"

#include <gtest/gtest.h>

#include "tools/tsgen/psi_tables.h"

namespace tsgen {
namespace {

struct Reassembled {
    Bytes payload;
    std::vector<uint8_t> counters;
    int packetsWithPcr = 0;
};

// Reads packets the way the systems layer defines them: adaptation field
// length at byte 4 when adaptation_field_control says so, payload after it.
Reassembled reassemble(const std::vector<TsPacket>& packets, bool section) {
    Reassembled out;
    for (const TsPacket& p : packets) {
        EXPECT_EQ(p[0], kSyncByte);
        size_t start = 4;
        if (p[3] & 0x20) {
            start += 1 + p[4];
            if (p[4] > 0 && (p[5] & 0x10))
                ++out.packetsWithPcr;
            if (p[4] > 1) {
                for (size_t i = 6 + ((p[5] & 0x10) ? 6 : 0); i < 5u + p[4]; ++i)
                    EXPECT_EQ(p[i], 0xFF) << "adaptation stuffing";
            }
        }
        EXPECT_LE(start, kTsPacketSize);
        if (section && (p[1] & 0x40)) {
            EXPECT_EQ(p[start], 0) << "pointer_field";
            ++start;
        }
        out.payload.insert(out.payload.end(), p.begin() + start, p.end());
        out.counters.push_back(p[3] & 0x0F);
    }
    return out;
}

TEST(PidChannel, PesOfEveryBoundarySizeComesBackWholeWithStuffingInTheAdaptationField) {
    struct Case {
        size_t size;
        bool pcrOnFirst;
    };
    const Case cases[] = {{1, false},   {175, true},  {176, true},  {177, true},  {182, false}, {183, false},
                          {184, false}, {185, false}, {367, false}, {368, false}, {369, false}, {1000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + (c.pcrOnFirst ? " with PCR" : ""));
        Bytes pes(c.size);
        for (size_t i = 0; i < pes.size(); ++i)
            pes[i] = static_cast<uint8_t>(i * 7 + 1);
        PidChannel channel(0x123);
        channel.enqueue(pes, PayloadKind::Pes, 0, 1);
        std::vector<TsPacket> packets;
        bool first = true;
        while (!channel.empty()) {
            packets.push_back(channel.nextPacket(first && c.pcrOnFirst ? std::optional<uint64_t>(27'000'000) : std::nullopt));
            first = false;
        }
        const Reassembled got = reassemble(packets, false);
        EXPECT_EQ(got.payload, pes) << "the PES must end exactly at the last packet's end";
        EXPECT_EQ(got.packetsWithPcr, c.pcrOnFirst ? 1 : 0);
        EXPECT_TRUE(packets.front()[1] & 0x40) << "payload_unit_start_indicator";
        for (size_t i = 0; i < got.counters.size(); ++i)
            EXPECT_EQ(got.counters[i], i % 16);
        EXPECT_EQ((packets[0][1] & 0x1F) << 8 | packets[0][2], 0x123);
    }
}

TEST(PidChannel, SectionsStartWithPointerFieldAndArePaddedWithFF) {
    for (size_t size : {10u, 183u, 184u, 400u}) {
        SCOPED_TRACE(size);
        Bytes section(size, 0x5A);
        PidChannel channel(0x10);
        channel.enqueue(section, PayloadKind::Section, 0, 1);
        std::vector<TsPacket> packets;
        while (!channel.empty())
            packets.push_back(channel.nextPacket(std::nullopt));
        const Reassembled got = reassemble(packets, true);
        ASSERT_GE(got.payload.size(), size);
        EXPECT_TRUE(std::equal(section.begin(), section.end(), got.payload.begin()));
        EXPECT_TRUE(std::all_of(got.payload.begin() + size, got.payload.end(), [](uint8_t b) { return b == 0xFF; }));
        EXPECT_EQ(packets.size(), (size + 1 + 183) / 184);
    }
}

TEST(PidChannel, PcrOnlyPacketRepeatsTheLastCounterAndEncodesBaseAndExtension) {
    PidChannel channel(0x200);
    channel.enqueue(Bytes(10, 1), PayloadKind::Pes, 0, 1);
    const TsPacket data = channel.nextPacket(std::nullopt);
    const uint64_t pcr = 123456789ull * 300 + 299;
    const TsPacket only = channel.pcrOnlyPacket(pcr);
    EXPECT_EQ(only[3] & 0x30, 0x20) << "adaptation field only";
    EXPECT_EQ(only[3] & 0x0F, data[3] & 0x0F);
    EXPECT_EQ(only[4], 183);
    const uint8_t* p = only.data() + 6;
    const uint64_t base = (uint64_t{p[0]} << 25) | (uint64_t{p[1]} << 17) | (uint64_t{p[2]} << 9) |
                          (uint64_t{p[3]} << 1) | (p[4] >> 7);
    EXPECT_EQ(base * 300 + (((p[4] & 1) << 8) | p[5]), pcr);
}

TEST(PidChannel, UnitIsNotSentBeforeItsReadyTime) {
    PidChannel channel(0x300);
    channel.enqueue(Bytes(10, 1), PayloadKind::Pes, 0.5, 1.0);
    EXPECT_FALSE(channel.hasReady(0.49));
    EXPECT_TRUE(channel.hasReady(0.5));
}

TEST(PesPacket, TimestampsFollowTheMarkerBitLayout) {
    const uint64_t pts = 0x1'2345'6789ull; // 33 bits
    const Bytes pes = makePes(0xE0, pts, pts - 3600, Bytes(4, 0));
    ASSERT_EQ(pes.size(), 9u + 10 + 4);
    EXPECT_EQ(pes[7], 0xC0);
    auto decode = [&](size_t at) {
        return (uint64_t{pes[at] & 0x0Eu} << 29) | (uint64_t{pes[at + 1]} << 22) | (uint64_t{pes[at + 2] & 0xFEu} << 14) |
               (uint64_t{pes[at + 3]} << 7) | (pes[at + 4] >> 1);
    };
    EXPECT_EQ(decode(9), pts);
    EXPECT_EQ(decode(14), pts - 3600);
    EXPECT_EQ(pes[9] >> 4, 0x3);
    EXPECT_EQ(pes[14] >> 4, 0x1);
    EXPECT_EQ((pes[4] << 8) | pes[5], 3 + 10 + 4);
}

TEST(Crc32Mpeg2, MatchesTheCheckValue) {
    const std::string text = "123456789";
    EXPECT_EQ(crc32Mpeg2(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())), 0x0376E6E7u);
}

} // namespace
} // namespace tsgen
