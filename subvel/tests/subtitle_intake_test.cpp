// Reassembly of subtitle PES packets from transport packets: payload
// location, continuity, the collecting flag, PES examination and overflow.
#include "subvel/subvel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Packet {
    uint8_t bytes[188];
};

// A packet of PID 0x1004; adaptation_field_control `afc`, an adaptation
// field of `afLength` bytes when afc is 2 or 3, payload bytes filled with
// `fill`.
Packet packet(uint8_t counter, bool unitStart, uint8_t afc = 1, uint8_t afLength = 0, uint8_t fill = 0xAB) {
    Packet p;
    std::memset(p.bytes, fill, sizeof p.bytes);
    p.bytes[0] = 0x47;
    p.bytes[1] = static_cast<uint8_t>((unitStart ? 0x40 : 0) | 0x10);
    p.bytes[2] = 0x04;
    p.bytes[3] = static_cast<uint8_t>(afc << 4 | (counter & 0x0F));
    if (afc & 2) {
        p.bytes[4] = afLength;
        std::memset(p.bytes + 5, 0xFF, std::min<size_t>(afLength, 183));
    }
    return p;
}

// A packet that starts a PES of private stream 1 with the given PTS and
// PES_packet_length (0 = unbounded).
Packet pesStart(uint8_t counter, uint64_t pts, uint16_t pesLength = 0, uint8_t streamId = 0xBD) {
    Packet p = packet(counter, true);
    const uint8_t header[] = {0x00, 0x00, 0x01, streamId, uint8_t(pesLength >> 8), uint8_t(pesLength), 0x80, 0x80,
                              0x05, uint8_t(0x21 | ((pts >> 29) & 0x0E)), uint8_t(pts >> 22),
                              uint8_t(0x01 | ((pts >> 14) & 0xFE)), uint8_t(pts >> 7), uint8_t(0x01 | ((pts << 1) & 0xFE))};
    std::memcpy(p.bytes + 4, header, sizeof header);
    p.bytes[4 + sizeof header] = 0x20; // data_identifier of DVB subtitles
    return p;
}

class Intake : public ::testing::Test {
protected:
    void SetUp() override {
        data_ = std::make_unique<_SUBDECDATA>();
        data_->onPes = [](const _SUBDECPES* pes, void* user) {
            auto* self = static_cast<Intake*>(user);
            self->pes_.push_back(*pes);
            self->firstDataByte_.push_back(pes->data ? pes->data[0] : -1);
        };
        data_->user = this;
    }
    void put(const Packet& p) {
        CTSPacket view(p.bytes);
        SUBDECPutTs(data_.get(), &view);
    }
    std::unique_ptr<_SUBDECDATA> data_;
    std::vector<_SUBDECPES> pes_;
    std::vector<int> firstDataByte_;
};

} // namespace

TEST(TsPacketView, LocatesThePayload) {
    struct Case {
        const char* name;
        Packet p;
        uint32_t offset;
        uint32_t size;
    };
    Packet nullPid = packet(0, false);
    nullPid.bytes[1] = 0x1F;
    nullPid.bytes[2] = 0xFF;
    const Case cases[] = {
        {"payload only", packet(0, false, 1), 4, 184},
        {"adaptation field of 7", packet(0, false, 3, 7), 12, 176},
        {"adaptation field of 182", packet(0, false, 3, 182), 187, 1},
        {"adaptation field fills the packet", packet(0, false, 3, 183), 0, 0},
        {"adaptation field longer than the packet", packet(0, false, 3, 250), 0, 0},
        {"adaptation only", packet(0, false, 2, 183), 0, 0},
        {"reserved control 0", packet(0, false, 0), 0, 0},
        {"null PID", nullPid, 0, 0},
    };
    for (const Case& c : cases) {
        CTSPacket view(c.p.bytes);
        EXPECT_EQ(view.payloadOffset(), c.offset) << c.name;
        EXPECT_EQ(view.payloadSize(), c.size) << c.name;
        EXPECT_EQ(view.payload() != nullptr, c.size > 0) << c.name;
    }
    Packet bad = packet(5, true);
    CTSPacket view(bad.bytes);
    EXPECT_TRUE(view.isValid());
    EXPECT_EQ(view.pid(), 0x1004u);
    EXPECT_EQ(view.continuityCounter(), 5u);
    EXPECT_TRUE(view.payloadUnitStart());
    bad.bytes[1] |= 0x80;
    EXPECT_FALSE(view.isValid());
    bad.bytes[1] &= 0x7F;
    bad.bytes[0] = 0x48;
    EXPECT_FALSE(view.isValid());
    EXPECT_FALSE(CTSPacket().isValid());
    EXPECT_EQ(CTSPacket().payloadSize(), 0u);
}

TEST_F(Intake, ReassemblesAPesAcrossPacketsAndReportsItsPts) {
    put(pesStart(1, 0x1ABCDEF01ull)); // 33-bit PTS
    put(packet(2, false, 3, 7, 0x11)); // contributes bytes 12..187
    put(packet(3, false, 1, 0, 0x22));
    EXPECT_TRUE(pes_.empty()) << "a PES is complete only at the next unit start";
    put(pesStart(4, 90000));
    ASSERT_EQ(pes_.size(), 1u);
    EXPECT_EQ(pes_[0].pesSize, 184u + 176u + 184u);
    EXPECT_EQ(pes_[0].ptsPresent, 1u);
    EXPECT_EQ(pes_[0].pts, 0x1ABCDEF01ull);
    EXPECT_EQ(pes_[0].dataOffset, 14u);
    EXPECT_EQ(firstDataByte_[0], 0x20);
    EXPECT_EQ(data_->continuityErrors, 0u);
}

TEST_F(Intake, DeclaredPesLengthEndsTheSegmentData) {
    put(pesStart(1, 0, 40));
    put(pesStart(2, 0));
    ASSERT_EQ(pes_.size(), 1u);
    EXPECT_EQ(pes_[0].dataSize, 6u + 40u - 14u);
}

TEST_F(Intake, ContinuityBreaksDropTheCollectedPes) {
    struct Case {
        const char* name;
        std::vector<Packet> packets;
        size_t pesReported;
        uint32_t errors;
    };
    const Case cases[] = {
        {"in sequence", {pesStart(1, 0), packet(2, false), pesStart(3, 0)}, 1, 0},
        {"repeated counter", {pesStart(1, 0), packet(1, false), pesStart(2, 0)}, 0, 1},
        {"gap", {pesStart(1, 0), packet(3, false), pesStart(4, 0)}, 0, 1},
        {"counter wraps from 15 to 0", {pesStart(15, 0), packet(0, false), pesStart(1, 0)}, 1, 1}, // 15 itself breaks the initial 0
        // Adaptation-only packets carry no payload and do not advance the counter.
        {"adaptation only in between", {pesStart(1, 0), packet(1, false, 2, 183), packet(2, false), pesStart(3, 0)}, 1, 0},
        // After a reset the expected counter is 1: a unit start with another
        // counter resets again but restarts collection with itself.
        {"restart on a unit start", {packet(7, false), pesStart(9, 0), packet(10, false), pesStart(11, 0)}, 1, 2},
        // Bytes collected without a unit start are dropped at the next one.
        {"no unit start yet", {packet(1, false), packet(2, false), pesStart(3, 0)}, 0, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        pes_.clear();
        for (const Packet& p : c.packets) put(p);
        EXPECT_EQ(pes_.size(), c.pesReported) << c.name;
        EXPECT_EQ(data_->continuityErrors, c.errors) << c.name;
    }
}

TEST_F(Intake, InvalidPacketResetsTheAssembler) {
    put(pesStart(1, 0));
    Packet broken = packet(2, false);
    broken.bytes[1] |= 0x80;
    put(broken);
    EXPECT_EQ(data_->invalidPackets, 1u);
    EXPECT_EQ(data_->bytes, 0u);
    EXPECT_EQ(data_->flags, 0u);
    EXPECT_EQ(data_->lastCounter, 0u);
    put(pesStart(1, 0));
    EXPECT_TRUE(pes_.empty());
}

TEST_F(Intake, PesLargerThanTheBufferIsDroppedAsAWhole) {
    put(pesStart(1, 4500));
    uint8_t counter = 2;
    // 65536 bytes hold 356 payloads of 184 bytes; the next one overflows.
    for (int i = 0; i < 360; ++i) put(packet(counter++, false));
    put(pesStart(counter++, 9000));
    EXPECT_TRUE(pes_.empty());
    EXPECT_EQ(data_->overflows, 1u);
    put(packet(counter++, false));
    put(pesStart(counter++, 0));
    ASSERT_EQ(pes_.size(), 1u) << "collection restarts at the next unit start";
    EXPECT_EQ(pes_[0].pts, 9000u);
}

TEST(PesExamination, OnlyPrivateStreamOneWithEnoughHeaderIsRead) {
    auto data = std::make_unique<_SUBDECDATA>();
    const uint8_t full[] = {0, 0, 1, 0xBD, 0, 0, 0x80, 0x80, 5, 0x21, 0x00, 0x03, 0xD4, 0xC1, 0x20, 0x00};
    struct Case {
        const char* name;
        std::vector<uint8_t> pes;
        int examined;
        uint32_t ptsPresent;
    };
    std::vector<uint8_t> other(full, full + sizeof full);
    other[3] = 0xBE;
    std::vector<uint8_t> noStartCode(full, full + sizeof full);
    noStartCode[2] = 0x02;
    std::vector<uint8_t> shortHeaderLength(full, full + sizeof full);
    shortHeaderLength[8] = 2; // PTS announced, but fewer than its 5 bytes in the header
    const Case cases[] = {
        {"complete", {full, full + sizeof full}, 1, 1},
        {"padding stream 0xBE", other, 0, 0},
        {"no start code", noStartCode, 0, 0},
        {"4 bytes", {full, full + 4}, 0, 0},
        {"fixed header only", {full, full + 9}, 1, 0},
        {"PTS cut short at 13 bytes", {full, full + 13}, 1, 0},
        {"PTS exactly complete at 14 bytes", {full, full + 14}, 1, 1},
        {"header length too small for a PTS", shortHeaderLength, 1, 0},
    };
    for (const Case& c : cases) {
        // Copies into exact-size heap buffers so that the sanitizer sees
        // any read past the end.
        auto buffer = std::make_unique<uint8_t[]>(c.pes.size());
        std::memcpy(buffer.get(), c.pes.data(), c.pes.size());
        data->lastPes = {};
        EXPECT_EQ(SUBDECPutPes(data.get(), buffer.get(), uint32_t(c.pes.size())), c.examined) << c.name;
        EXPECT_EQ(data->lastPes.ptsPresent, c.ptsPresent) << c.name;
        if (c.ptsPresent) {
            EXPECT_EQ(data->lastPes.pts, 60000u) << c.name;
        }
    }
    EXPECT_EQ(SUBDECPutPes(data.get(), nullptr, 100), 0);
    EXPECT_EQ(SUBDECPutPes(nullptr, full, sizeof full), 0);
}
