/*
 * Tests the stream header decoders from utilon.h with GoogleTest: transport stream packets, PES
 * headers, MPEG video sequence headers, MPEG audio headers and AC-3 headers. Each section builds
 * headers byte by byte through small helpers, runs table-driven cases through the decoder, and
 * compares the outputs with values traced from the bits. Outputs start at sentinel values, so the
 * rejection tests can check that a failing call returns 0 and leaves them unchanged. Null input
 * and null outputs are exercised too. Some tests copy a header into a heap block of exactly its
 * length, so a sanitizer build flags any read past the bytes the header announces.
 */
#include "utilon/utilon.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Sentinel fills for output variables. An output that still holds its sentinel after a call is
// taken as never written, which is how the rejection tests show that a failed decode leaves the
// caller's variables alone.
constexpr uint32_t kSentinel32 = 0xA5A5A5A5u;
constexpr int kSentinelInt = -7;
constexpr uint64_t kSentinel64 = 0xA5A5A5A5A5A5A5A5ull;

// Copies bytes into a heap block of exactly that size, so that the sanitizer
// build reports any read past what the caller handed over.
std::unique_ptr<uint8_t[]> exactBlock(const std::vector<uint8_t>& bytes) {
    auto block = std::make_unique<uint8_t[]>(bytes.size());
    std::memcpy(block.get(), bytes.data(), bytes.size());
    return block;
}

// ---------------------------------------------------------------------------
// Transport stream

using TsPacket = std::array<uint8_t, 188>;

// Header bytes 1..3 as given; `after` starts at byte 4 (adaptation field or
// payload); the rest is stuffing.
TsPacket tsPacket(uint8_t byte1, uint8_t byte2, uint8_t byte3, std::initializer_list<uint8_t> after = {}) {
    // Bytes past the header and `after` stay 0xFF as stuffing. `after` may hold at most 184 bytes,
    // because writes through at++ are not bounds-checked. The sync byte 0x47 is always written, so
    // tests that need a bad sync byte overwrite byte 0 afterwards.
    TsPacket packet;
    packet.fill(0xFF);
    packet[0] = 0x47;
    packet[1] = byte1;
    packet[2] = byte2;
    packet[3] = byte3;
    size_t at = 4;
    for (uint8_t b : after)
        packet[at++] = b;
    return packet;
}

// Holds one variable per DecodeTsHeader output, each starting at a sentinel. decode() passes all
// nine addresses in the decoder's argument order, so a test can decode and then check either the
// values or untouched().
struct TsOutputs {
    uint32_t payloadUnitStart = kSentinel32;
    uint32_t pid = kSentinel32;
    int pcrPresent = kSentinelInt;
    uint32_t pcrHigh = kSentinel32;
    int payloadPresent = kSentinelInt;
    uint32_t payloadOffset = kSentinel32;
    uint32_t continuityCounter = kSentinel32;
    uint32_t adaptationFieldControl = kSentinel32;
    uint32_t discontinuity = kSentinel32;

    int decode(const uint8_t* packet) {
        return DecodeTsHeader(packet, &payloadUnitStart, &pid, &pcrPresent, &pcrHigh, &payloadPresent,
                              &payloadOffset, &continuityCounter, &adaptationFieldControl, &discontinuity);
    }
    // True only if no output has changed from its sentinel; checked after calls that must fail.
    bool untouched() const {
        return payloadUnitStart == kSentinel32 && pid == kSentinel32 && pcrPresent == kSentinelInt &&
               pcrHigh == kSentinel32 && payloadPresent == kSentinelInt && payloadOffset == kSentinel32 &&
               continuityCounter == kSentinel32 && adaptationFieldControl == kSentinel32 &&
               discontinuity == kSentinel32;
    }
};

// One expected decode, with fields in the same order as TsOutputs. Each table row therefore reads:
// packet, payloadUnitStart, pid, pcrPresent, pcrHigh, payloadPresent, payloadOffset,
// continuityCounter, adaptationFieldControl, discontinuity.
struct TsCase {
    std::string name;
    TsPacket packet;
    uint32_t payloadUnitStart, pid;
    int pcrPresent;
    uint32_t pcrHigh;
    int payloadPresent;
    uint32_t payloadOffset, continuityCounter, adaptationFieldControl, discontinuity;
};

// First row traced: byte 1 0x40 sets payload_unit_start with PID high bits 0, and byte 2 0x11
// completes PID 0x011. Byte 3 0x1A gives adaptation_field_control 1 and continuity counter 10, so
// the payload starts at offset 4. In the third row the 7-byte adaptation field puts the payload at
// 4 + 1 + 7 = 12, and pcrHigh is bytes 6..9 read big-endian, 0x12345678. The table is built once
// in a function-local static.
const std::vector<TsCase>& validTsCases() {
    static const std::vector<TsCase> cases = {
        {"payload only", tsPacket(0x40, 0x11, 0x1A), 1, 0x011, 0, 0, 1, 4, 10, 1, 0},
        {"largest PID, no start", tsPacket(0x1F, 0xFF, 0x1F), 0, 0x1FFF, 0, 0, 1, 4, 15, 1, 0},
        {"PCR with discontinuity, then payload",
         tsPacket(0x41, 0x00, 0x30, {7, 0x90, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}), 1, 0x100, 1, 0x12345678,
         1, 12, 0, 3, 1},
        {"PCR without discontinuity, adaptation only",
         tsPacket(0x01, 0x00, 0x25, {183, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x00}), 0, 0x100, 1, 0xFFFFFFFF,
         0, 0, 5, 2, 0},
        {"adaptation field length 200 is clamped to an empty payload",
         tsPacket(0x00, 0x20, 0x30, {200, 0x00}), 0, 0x020, 0, 0, 1, 188, 0, 3, 0},
        {"discontinuity without PCR is not reported", tsPacket(0x00, 0x20, 0x31, {1, 0x80}), 0, 0x020, 0, 0,
         1, 6, 1, 3, 0},
        {"PCR flag in a 1-byte field has no room for the PCR", tsPacket(0x00, 0x20, 0x32, {1, 0x90}), 0,
         0x020, 0, 0, 1, 6, 2, 3, 0},
        {"PCR flag in a 6-byte field has no room for the PCR",
         tsPacket(0x00, 0x20, 0x33, {6, 0x90, 1, 2, 3, 4, 5}), 0, 0x020, 0, 0, 1, 11, 3, 3, 0},
        {"empty adaptation field: next byte is payload, not flags",
         tsPacket(0x40, 0x20, 0x34, {0, 0x90, 1, 2, 3, 4, 5, 6}), 1, 0x020, 0, 0, 1, 5, 4, 3, 0},
        {"reserved adaptation_field_control reads no adaptation field",
         tsPacket(0x00, 0x20, 0x05, {7, 0x90, 1, 2, 3, 4, 5, 6}), 0, 0x020, 0, 0, 0, 0, 5, 0, 0},
        {"adaptation only without PCR", tsPacket(0x00, 0x30, 0x2F, {183, 0x00}), 0, 0x030, 0, 0, 0, 0, 15, 2,
         0},
    };
    return cases;
}

// Runs each row through both DecodeTsHeader and DecodeTsHeaderPID, which must agree on the PID.
// The rows pin the edge rules. An adaptation field length of 200 gives payloadOffset 188 rather
// than 4 + 1 + 200. Discontinuity is reported only together with a PCR. A PCR needs a field of at
// least 7 bytes (flags plus six PCR bytes). Control 0 or 2 yields payloadPresent 0 and
// payloadOffset 0.
TEST(TsHeader, DecodesValidPackets) {
    for (const TsCase& c : validTsCases()) {
        SCOPED_TRACE(c.name);
        TsOutputs out;
        // ASSERT returns from the whole test function, so one rejected row ends the loop instead
        // of producing meaningless field mismatches.
        ASSERT_EQ(out.decode(c.packet.data()), 1);
        EXPECT_EQ(out.payloadUnitStart, c.payloadUnitStart);
        EXPECT_EQ(out.pid, c.pid);
        EXPECT_EQ(out.pcrPresent, c.pcrPresent);
        EXPECT_EQ(out.pcrHigh, c.pcrHigh);
        EXPECT_EQ(out.payloadPresent, c.payloadPresent);
        EXPECT_EQ(out.payloadOffset, c.payloadOffset);
        EXPECT_EQ(out.continuityCounter, c.continuityCounter);
        EXPECT_EQ(out.adaptationFieldControl, c.adaptationFieldControl);
        EXPECT_EQ(out.discontinuity, c.discontinuity);

        uint32_t pid = kSentinel32;
        EXPECT_EQ(DecodeTsHeaderPID(c.packet.data(), &pid), 1);
        EXPECT_EQ(pid, c.pid);
    }
}

// Rejected inputs are a sync byte other than 0x47, the transport error bit (0x80 of byte 1), and
// any nonzero scrambling control (top two bits of byte 3), even when a valid PCR follows. Both
// decoders must return 0 and leave their outputs at the sentinels. A null packet is refused the
// same way.
TEST(TsHeader, RejectsBrokenAndScrambledPacketsWithoutWriting) {
    struct Case {
        std::string name;
        TsPacket packet;
    };
    std::vector<Case> cases = {
        {"wrong sync byte", tsPacket(0x41, 0x00, 0x10)},
        {"transport error", tsPacket(0xC1, 0x00, 0x10)},
        {"scrambling 1", tsPacket(0x41, 0x00, 0x50)},
        {"scrambling 2", tsPacket(0x41, 0x00, 0x90)},
        {"scrambling 3 with PCR", tsPacket(0x41, 0x00, 0xF0, {7, 0x10, 1, 2, 3, 4, 5, 6})},
    };
    // tsPacket always writes 0x47, so the wrong sync byte is patched in after construction.
    cases[0].packet[0] = 0x46;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TsOutputs out;
        EXPECT_EQ(out.decode(c.packet.data()), 0);
        EXPECT_TRUE(out.untouched());
        uint32_t pid = kSentinel32;
        EXPECT_EQ(DecodeTsHeaderPID(c.packet.data(), &pid), 0);
        EXPECT_EQ(pid, kSentinel32);
    }
    TsOutputs out;
    EXPECT_EQ(out.decode(nullptr), 0);
    EXPECT_TRUE(out.untouched());
    uint32_t pid = kSentinel32;
    EXPECT_EQ(DecodeTsHeaderPID(nullptr, &pid), 0);
    EXPECT_EQ(pid, kSentinel32);
}

// Every output pointer is optional. With all pointers null, both calls still report success. With
// a subset, only those variables receive values: here PID 0x100 comes from bytes 0x41 0x00 with
// the flag bits masked off, and pcrHigh comes from the PCR bytes.
TEST(TsHeader, WritesOnlyRequestedOutputs) {
    const TsPacket packet = tsPacket(0x41, 0x00, 0x30, {7, 0x90, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
    EXPECT_EQ(DecodeTsHeader(packet.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
              1);
    EXPECT_EQ(DecodeTsHeaderPID(packet.data(), nullptr), 1);

    uint32_t pid = kSentinel32, pcrHigh = kSentinel32;
    int payloadPresent = kSentinelInt;
    EXPECT_EQ(DecodeTsHeader(packet.data(), nullptr, &pid, nullptr, &pcrHigh, &payloadPresent, nullptr,
                             nullptr, nullptr, nullptr),
              1);
    EXPECT_EQ(pid, 0x100u);
    EXPECT_EQ(pcrHigh, 0x12345678u);
    EXPECT_EQ(payloadPresent, 1);
}

// The header says how far the decoder may look; with the packet cut right
// there, the sanitizer build catches any read beyond.
TEST(TsHeader, ReadsNoFurtherThanTheAdaptationFieldAnnounces) {
    // Each header holds only what its case needs. It is four bytes when the control says payload
    // only or reserved, five for an empty adaptation field, and just the flags byte for a field of
    // length 1. None of them yields a PCR, so pcrPresent must be 0 throughout.
    const std::vector<std::vector<uint8_t>> headers = {
        {0x47, 0x41, 0x00, 0x10},                   // payload only
        {0x47, 0x41, 0x00, 0x00},                   // reserved control
        {0x47, 0x41, 0x00, 0x30, 0x00},             // empty adaptation field
        {0x47, 0x41, 0x00, 0x30, 0x01, 0x90},       // flags only, PCR flag set
        {0x47, 0x41, 0x00, 0x30, 0x06, 0x90, 1, 2}, // too short for a PCR: bytes 6.. are not read
    };
    for (const auto& header : headers) {
        auto block = exactBlock(header);
        TsOutputs out;
        EXPECT_EQ(out.decode(block.get()), 1);
        EXPECT_EQ(out.pcrPresent, 0);
        uint32_t pid = 0;
        EXPECT_EQ(DecodeTsHeaderPID(block.get(), &pid), 1);
        EXPECT_EQ(pid, 0x100u);
    }
    // Scrambled: rejected from the 4-byte header alone.
    auto scrambled = exactBlock({0x47, 0x41, 0x00, 0xB0});
    TsOutputs out;
    EXPECT_EQ(out.decode(scrambled.get()), 0);
}

// SetTsHeaderPID puts the 13-bit PID into the low 5 bits of byte 1 and all of byte 2, keeping the
// top three bits of byte 1. For example, 0xA0 with PID 0x0100 becomes 0xA1 and 0x00, and PID
// 0xFFFF on 0x40 becomes 0x5F and 0xFF.
TEST(TsHeader, SetPidKeepsFlagBitsAndTouchesNothingElse) {
    struct Case {
        uint8_t byte1;
        uint32_t pid;
        uint8_t expected1, expected2;
    };
    const Case cases[] = {
        {0xE0, 0x1FFF, 0xFF, 0xFF}, {0x5F, 0x0000, 0x40, 0x00}, {0x00, 0x1234, 0x12, 0x34},
        {0xA0, 0x0100, 0xA1, 0x00}, {0x40, 0xFFFF, 0x5F, 0xFF}, // bits above the 13-bit PID are dropped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pid);
        TsPacket packet = tsPacket(c.byte1, 0x77, 0x3C, {7, 0x10, 1, 2, 3, 4, 5, 6});
        // Kept so bytes 1 and 2 can be restored and the whole packet compared, proving that no
        // other byte changed.
        const TsPacket before = packet;
        SetTsHeaderPID(packet.data(), c.pid);
        EXPECT_EQ(packet[1], c.expected1);
        EXPECT_EQ(packet[2], c.expected2);
        packet[1] = before[1];
        packet[2] = before[2];
        EXPECT_EQ(packet, before);
    }
    SetTsHeaderPID(nullptr, 0x1FFF); // must simply return
}

// ---------------------------------------------------------------------------
// PES

// A 33-bit time stamp in its 5-byte field: 4-bit prefix, then 3+15+15 bits
// each followed by a marker bit.
std::array<uint8_t, 5> timestampField(uint8_t prefix, uint64_t value, bool markers = true) {
    // Example: value 0x1FFFFFFFF with prefix 2 packs to 0x2F 0xFF 0xFF 0xFF 0xFF. Bits 32..30 go
    // to bits 3..1 of byte 0, bits 29..22 to byte 1, bits 21..15 to the top of byte 2, bits 14..7
    // to byte 3 and bits 6..0 to the top of byte 4. Clearing `markers` zeroes bit 0 of bytes 0, 2
    // and 4.
    const uint8_t m = markers ? 1 : 0;
    return {static_cast<uint8_t>(prefix << 4 | ((value >> 30) & 7) << 1 | m),
            static_cast<uint8_t>(value >> 22), static_cast<uint8_t>(((value >> 15) & 0x7F) << 1 | m),
            static_cast<uint8_t>(value >> 7), static_cast<uint8_t>((value & 0x7F) << 1 | m)};
}

// Describes a PES header to build. Each with* method returns a modified copy and leaves the
// original alone, so rows chain them on a temporary PesLayout{}. The defaults give stream id 0xE0,
// packet length 0, no time stamps and no stuffing.
struct PesLayout {
    uint8_t streamId = 0xE0;
    uint16_t packetLength = 0;
    std::optional<uint64_t> pts;
    std::optional<uint64_t> dts;
    bool dtsFlagOnly = false; // DTS flag without PTS flag: DTS still in bytes 14..18
    // Number of 0xFF bytes appended after the time stamps. They count in the header data length
    // byte.
    uint8_t extraHeaderBytes = 0;
    bool markers = true;

    PesLayout withStream(uint8_t id, uint16_t length) const {
        auto s = *this;
        s.streamId = id;
        s.packetLength = length;
        return s;
    }
    PesLayout withPts(uint64_t value) const {
        auto s = *this;
        s.pts = value;
        return s;
    }
    PesLayout withDts(uint64_t value) const {
        auto s = *this;
        s.dts = value;
        return s;
    }
    PesLayout withDtsOnly(uint64_t value) const {
        auto s = withDts(value);
        s.dtsFlagOnly = true;
        return s;
    }
    PesLayout withStuffing(uint8_t bytes) const {
        auto s = *this;
        s.extraHeaderBytes = bytes;
        return s;
    }
    PesLayout withoutMarkers() const {
        auto s = *this;
        s.markers = false;
        return s;
    }
};

// Writes the nine fixed bytes: start code 00 00 01, stream id, big-endian packet length, 0x80, the
// PTS/DTS flags byte and the header data length. The time stamp fields and stuffing follow. Byte 8
// counts everything after it, so the expected headerLength is 9 plus that byte: 14 with a PTS
// only, 19 with PTS and DTS, 34 with a PTS and 20 stuffing bytes.
std::vector<uint8_t> pesHeader(const PesLayout& layout) {
    std::vector<uint8_t> bytes = {0x00,
                                  0x00,
                                  0x01,
                                  layout.streamId,
                                  static_cast<uint8_t>(layout.packetLength >> 8),
                                  static_cast<uint8_t>(layout.packetLength),
                                  0x80,
                                  0x00,
                                  0x00};
    size_t fields = 0;
    // With only the DTS flag (0x40) set, a 0xFF-filled PTS slot is still emitted. This keeps the
    // DTS at bytes 14..18, where the decoder reads it even though no PTS is flagged.
    if (layout.dtsFlagOnly) {
        bytes[7] = 0x40;
        bytes.insert(bytes.end(), 5, 0xFF); // PTS slot left as junk
        auto d = timestampField(0x1, *layout.dts, layout.markers);
        bytes.insert(bytes.end(), d.begin(), d.end());
        fields = 10;
    } else if (layout.pts) {
        // The PTS uses prefix 2 when alone and prefix 3 when a DTS follows; the DTS always uses
        // prefix 1. Byte 7 gets 0x80 or 0xC0 to match.
        bytes[7] = layout.dts ? 0xC0 : 0x80;
        auto p = timestampField(layout.dts ? 0x3 : 0x2, *layout.pts, layout.markers);
        bytes.insert(bytes.end(), p.begin(), p.end());
        fields = 5;
        if (layout.dts) {
            auto d = timestampField(0x1, *layout.dts, layout.markers);
            bytes.insert(bytes.end(), d.begin(), d.end());
            fields = 10;
        }
    }
    bytes[8] = static_cast<uint8_t>(fields + layout.extraHeaderBytes);
    bytes.insert(bytes.end(), layout.extraHeaderBytes, 0xFF);
    return bytes;
}

// Sentinel-filled targets for DecodePesHeader's seven outputs. The two decode overloads call the
// unbounded form and the form that takes the number of available bytes, passing the same outputs.
struct PesOutputs {
    uint32_t streamId = kSentinel32;
    uint32_t packetLength = kSentinel32;
    int ptsPresent = kSentinelInt;
    uint64_t pts = kSentinel64;
    int dtsPresent = kSentinelInt;
    uint64_t dts = kSentinel64;
    uint32_t headerLength = kSentinel32;

    int decode(const uint8_t* header) {
        return DecodePesHeader(header, &streamId, &packetLength, &ptsPresent, &pts, &dtsPresent, &dts,
                               &headerLength);
    }
    int decode(const uint8_t* header, size_t available) {
        return DecodePesHeader(header, available, &streamId, &packetLength, &ptsPresent, &pts, &dtsPresent,
                               &dts, &headerLength);
    }
    bool untouched() const {
        return streamId == kSentinel32 && packetLength == kSentinel32 && ptsPresent == kSentinelInt &&
               pts == kSentinel64 && dtsPresent == kSentinelInt && dts == kSentinel64 &&
               headerLength == kSentinel32;
    }
    // The defaulted comparison lets a test check that both decoder forms produced identical
    // outputs, field for field.
    bool operator==(const PesOutputs&) const = default;
};

// Expected results for one layout. Stream id and packet length are checked against the layout
// itself, so they are not repeated here.
struct PesCase {
    std::string name;
    PesLayout layout;
    int ptsPresent;
    uint64_t pts;
    int dtsPresent;
    uint64_t dts;
    uint32_t headerLength;
};

// The no-markers row shows that cleared marker bits are ignored. The DTS-only row expects
// ptsPresent 0 while the DTS at bytes 14..18 is still decoded.
const std::vector<PesCase>& validPesCases() {
    static const std::vector<PesCase> cases = {
        {"no time stamps", PesLayout{}.withStream(0xBD, 0xABCD), 0, 0, 0, 0, 9},
        {"largest PTS keeps bit 32", PesLayout{}.withStream(0xC0, 0x0100).withPts(0x1FFFFFFFFull), 1,
         0x1FFFFFFFFull, 0, 0, 14},
        {"PTS and DTS", PesLayout{}.withPts(0x123456789ull).withDts(0x0ABCDEF01ull), 1, 0x123456789ull, 1,
         0x0ABCDEF01ull, 19},
        {"each bit group lands in place", PesLayout{}.withPts(0x100000000ull).withDts(0x000008001ull), 1,
         0x100000000ull, 1, 0x000008001ull, 19},
        {"DTS flag alone is read on its own", PesLayout{}.withDtsOnly(0x15555AAAAull), 0, 0, 1, 0x15555AAAAull,
         19},
        {"marker bits are not checked",
         PesLayout{}.withPts(0x0F0F0F0F0ull).withDts(0x1F0F0F0F0ull).withoutMarkers(), 1, 0x0F0F0F0F0ull, 1,
         0x1F0F0F0F0ull, 19},
        {"stuffing counts in the header length", PesLayout{}.withPts(90000).withStuffing(20), 1, 90000, 0, 0,
         34},
    };
    return cases;
}

TEST(PesHeader, DecodesTimestampsAndLengths) {
    for (const PesCase& c : validPesCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> header = pesHeader(c.layout);
        PesOutputs out;
        ASSERT_EQ(out.decode(header.data()), 1);
        EXPECT_EQ(out.streamId, c.layout.streamId);
        EXPECT_EQ(out.packetLength, c.layout.packetLength);
        EXPECT_EQ(out.ptsPresent, c.ptsPresent);
        EXPECT_EQ(out.pts, c.pts);
        EXPECT_EQ(out.dtsPresent, c.dtsPresent);
        EXPECT_EQ(out.dts, c.dts);
        EXPECT_EQ(out.headerLength, c.headerLength);

        // The bounded form agrees when given exactly the header.
        auto block = exactBlock(header);
        PesOutputs bounded;
        ASSERT_EQ(bounded.decode(block.get(), header.size()), 1);
        EXPECT_EQ(bounded, out);
    }
}

// Flipping bit 0 of each start-code byte in turn gives 01 00 01, 00 01 01 or 00 00 00. Each must
// make both forms fail and leave every output at its sentinel. A null header fails even when 100
// bytes are claimed available.
TEST(PesHeader, RejectsMissingStartCodeWithoutWriting) {
    std::vector<uint8_t> header = pesHeader(PesLayout{}.withPts(1).withDts(2));
    for (size_t i = 0; i < 3; ++i) {
        std::vector<uint8_t> broken = header;
        broken[i] ^= 0x01;
        SCOPED_TRACE(i);
        PesOutputs out;
        EXPECT_EQ(out.decode(broken.data()), 0);
        EXPECT_TRUE(out.untouched());
        EXPECT_EQ(out.decode(broken.data(), broken.size()), 0);
        EXPECT_TRUE(out.untouched());
    }
    PesOutputs out;
    EXPECT_EQ(out.decode(nullptr), 0);
    EXPECT_EQ(out.decode(nullptr, 100), 0);
    EXPECT_TRUE(out.untouched());
}

// The bounded form must check that the available bytes cover the fixed 9 bytes, each flagged time
// stamp and the full header data length from byte 8. Example: a PTS-only header is 14 bytes; cut
// by 5 to 9, the fixed part is complete but the flagged PTS is not, so the call fails. With one
// stuffing byte and no time stamps the header is 10 bytes; at 9 only the stuffing is missing, and
// the call still fails.
TEST(PesHeader, BoundedFormRefusesHeadersLongerThanAvailable) {
    struct Case {
        std::string name;
        PesLayout layout;
        size_t shortBy; // bytes cut from the end of the built header
    };
    const Case cases[] = {
        {"fixed part", PesLayout{}, 1},
        {"PTS", PesLayout{}.withPts(1), 1},
        {"PTS reaching into the data length", PesLayout{}.withPts(1), 5},
        {"DTS", PesLayout{}.withPts(1).withDts(2), 1},
        {"DTS flag alone still needs bytes 14..18", PesLayout{}.withDtsOnly(2), 1},
        {"declared header length", PesLayout{}.withPts(1).withStuffing(20), 1},
        {"declared header length without time stamps", PesLayout{}.withStuffing(1), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> header = pesHeader(c.layout);
        // Cutting from the end keeps the flags and byte 8 intact, so the header still declares its
        // full length while fewer bytes are available.
        header.resize(header.size() - c.shortBy);
        auto block = exactBlock(header);
        PesOutputs out;
        EXPECT_EQ(out.decode(block.get(), header.size()), 0);
        EXPECT_TRUE(out.untouched());
    }
    // Fewer bytes than the start code itself.
    auto tiny = exactBlock({0x00, 0x00, 0x01});
    PesOutputs out;
    // A complete start code is still short of the nine-byte fixed part, and available 0 must fail
    // as well.
    EXPECT_EQ(out.decode(tiny.get(), 3), 0);
    EXPECT_EQ(out.decode(tiny.get(), 0), 0);
    EXPECT_TRUE(out.untouched());
}

// Every output pointer may be null in both forms. Asking for the DTS alone still yields 7 from a
// header that also carries a PTS.
TEST(PesHeader, AcceptsNullOutputs) {
    const std::vector<uint8_t> header = pesHeader(PesLayout{}.withPts(0x1FFFFFFFFull).withDts(7));
    EXPECT_EQ(DecodePesHeader(header.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              1);
    EXPECT_EQ(DecodePesHeader(header.data(), header.size(), nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr),
              1);
    uint64_t dts = kSentinel64;
    EXPECT_EQ(DecodePesHeader(header.data(), header.size(), nullptr, nullptr, nullptr, nullptr, nullptr, &dts,
                              nullptr),
              1);
    EXPECT_EQ(dts, 7u);
}

// ---------------------------------------------------------------------------
// MPEG video sequence header

TEST(VideoSequenceHeader, MapsEveryFrameRateCode) {
    // Expected pair per frame_rate_code. The frame rate is rate × 1000 / rateDivisor, so code 4
    // gives 30 × 1000 / 1001 ≈ 29.97.
    struct Rate {
        uint32_t divisor, rate;
    };
    // ISO/IEC 13818-2 frame_rate_value: 24000/1001, 24, 25, 30000/1001, 30,
    // 50, 60000/1001, 60; the forbidden and reserved codes fall back to 25.
    const Rate expected[16] = {{1000, 25}, {1001, 24}, {1000, 24}, {1000, 25}, {1001, 30}, {1000, 30},
                               {1000, 50}, {1001, 60}, {1000, 60}, {1000, 25}, {1000, 25}, {1000, 25},
                               {1000, 25}, {1000, 25}, {1000, 25}, {1000, 25}};
    for (uint8_t code = 0; code < 16; ++code) {
        SCOPED_TRACE(int(code));
        // 720x576, aspect ratio code 3 in the high nibble of byte 7
        const uint8_t header[8] = {0x00, 0x00, 0x01, 0xB3,
                                   0x2D, 0x02, 0x40, static_cast<uint8_t>(0x30 | code)};
        // Sentinel start so the checks see what the decoder wrote. The call that follows with a
        // null info pointer must still succeed.
        _MPGVIDEOSEQHDR info{kSentinel32, kSentinel32};
        ASSERT_EQ(DecodeMpgVideoSeqHeader(header, &info), 1);
        EXPECT_EQ(info.rateDivisor, expected[code].divisor);
        EXPECT_EQ(info.rate, expected[code].rate);
        EXPECT_EQ(DecodeMpgVideoSeqHeader(header, nullptr), 1);
    }
}

// Only 00 00 01 B3 is accepted. The extension and picture start codes, any damaged prefix byte,
// and a null header all return 0 and leave the rate fields at their sentinels.
TEST(VideoSequenceHeader, RejectsOtherStartCodes) {
    const std::vector<std::vector<uint8_t>> headers = {
        {0x00, 0x00, 0x01, 0xB5, 0, 0, 0, 3}, // extension start code
        {0x00, 0x00, 0x01, 0x00, 0, 0, 0, 3}, // picture start code
        {0x00, 0x01, 0x01, 0xB3, 0, 0, 0, 3}, {0x01, 0x00, 0x01, 0xB3, 0, 0, 0, 3},
        {0x00, 0x00, 0x00, 0xB3, 0, 0, 0, 3},
    };
    for (const auto& header : headers) {
        _MPGVIDEOSEQHDR info{kSentinel32, kSentinel32};
        EXPECT_EQ(DecodeMpgVideoSeqHeader(header.data(), &info), 0);
        EXPECT_EQ(info.rateDivisor, kSentinel32);
        EXPECT_EQ(info.rate, kSentinel32);
    }
    _MPGVIDEOSEQHDR info{kSentinel32, kSentinel32};
    EXPECT_EQ(DecodeMpgVideoSeqHeader(nullptr, &info), 0);
    EXPECT_EQ(info.rate, kSentinel32);
}

// ---------------------------------------------------------------------------
// MPEG audio

// ISO/IEC 11172-3 bitrate table in bit/s, by layer (1..3) and bitrate_index 1..14.
constexpr uint32_t kMpegAudioBitrates[3][14] = {
    {32000, 64000, 96000, 128000, 160000, 192000, 224000, 256000, 288000, 320000, 352000, 384000, 416000,
     448000},
    {32000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000, 320000,
     384000},
    {32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000, 320000},
};
constexpr uint32_t kMpegAudioFrequencies[3] = {44100, 48000, 32000};

std::array<uint8_t, 4> mpegAudioHeader(unsigned layer, unsigned bitrateIndex, unsigned frequencyIndex,
                                       unsigned padding, unsigned mode = 0, unsigned emphasis = 0) {
    return {0xFF, static_cast<uint8_t>(0xF8 | (4 - layer) << 1 | 1),
            static_cast<uint8_t>(bitrateIndex << 4 | frequencyIndex << 2 | padding << 1),
            static_cast<uint8_t>(mode << 6 | emphasis)};
}

// Fills every byte of the struct with 0xA5, so untouched() can memcmp the whole object and catch a
// write to any field.
_MPGAUDIOHDR sentinelAudio() {
    _MPGAUDIOHDR info;
    std::memset(&info, 0xA5, sizeof info);
    return info;
}

bool untouched(const _MPGAUDIOHDR& info) {
    const _MPGAUDIOHDR sentinel = sentinelAudio();
    return std::memcmp(&info, &sentinel, sizeof info) == 0;
}

TEST(MpegAudioHeader, FrameLengthMatchesBitrateForEveryLayerRateAndFrequency) {
    for (unsigned layer = 1; layer <= 3; ++layer) {
        // A frame lasts samplesPerFrame / fs seconds and carries bitrate bits
        // per second, counted in slots of 4 bytes (layer I) or 1 byte.
        const uint32_t samples = layer == 1 ? 384 : 1152;
        const uint32_t slotBytes = layer == 1 ? 4 : 1;
        for (unsigned index = 1; index <= 14; ++index) {
            for (unsigned fsIndex = 0; fsIndex < 3; ++fsIndex) {
                for (unsigned padding = 0; padding < 2; ++padding) {
                    const uint32_t bitrate = kMpegAudioBitrates[layer - 1][index - 1];
                    const uint32_t fs = kMpegAudioFrequencies[fsIndex];
                    SCOPED_TRACE(testing::Message() << "layer " << layer << " " << bitrate << " bit/s " << fs
                                                    << " Hz padding " << padding);
                    const auto header = mpegAudioHeader(layer, index, fsIndex, padding);
                    _MPGAUDIOHDR info = sentinelAudio();
                    ASSERT_EQ(DecodeMpgAudioHeader(header.data(), &info), 1);
                    EXPECT_EQ(info.layer, layer);
                    EXPECT_EQ(info.bitrate, bitrate);
                    EXPECT_EQ(info.samplingFrequency, fs);
                    EXPECT_EQ(info.padding, padding);
                    const uint64_t bits = uint64_t{bitrate} * samples;
                    EXPECT_EQ(info.frameLength, bits / (8ull * slotBytes * fs));
                    EXPECT_EQ(info.samplesPerFrame, samples);
                }
            }
        }
    }
}

// Byte 1 values 0xFA and 0xFC clear the protection bit, so a CRC follows, and the decode still
// succeeds. Byte 3 gives mode and emphasis: 0xC1 is mode 3 with emphasis 1, and 0x83 is mode 2
// with emphasis 3. The expected frame lengths are padding-free slot counts, so the padded layer
// III frame expects 417.
TEST(MpegAudioHeader, KnownFrames) {
    struct Case {
        std::string name;
        std::array<uint8_t, 4> header;
        _MPGAUDIOHDR expected;
    };
    const Case cases[] = {
        {"layer II 192k 48 kHz", {0xFF, 0xFD, 0xA4, 0x00}, {2, 192000, 48000, 0, 0, 0, 576, 1152}},
        {"layer I 384k 48 kHz", {0xFF, 0xFF, 0xC4, 0x00}, {1, 384000, 48000, 0, 0, 0, 96, 384}},
        {"layer III 128k 44.1 kHz padded joint stereo, CRC",
         {0xFF, 0xFA, 0x92, 0x40},
         {3, 128000, 44100, 1, 0, 1, 417, 1152}},
        {"layer II 64k 32 kHz mono 50/15 emphasis",
         {0xFF, 0xFC, 0x48, 0xC1},
         {2, 64000, 32000, 3, 1, 0, 288, 1152}},
        {"layer II dual channel CCITT emphasis",
         {0xFF, 0xFD, 0xA4, 0x83},
         {2, 192000, 48000, 2, 3, 0, 576, 1152}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _MPGAUDIOHDR info = sentinelAudio();
        ASSERT_EQ(DecodeMpgAudioHeader(c.header.data(), &info), 1);
        EXPECT_EQ(info.layer, c.expected.layer);
        EXPECT_EQ(info.bitrate, c.expected.bitrate);
        EXPECT_EQ(info.samplingFrequency, c.expected.samplingFrequency);
        EXPECT_EQ(info.mode, c.expected.mode);
        EXPECT_EQ(info.emphasis, c.expected.emphasis);
        EXPECT_EQ(info.padding, c.expected.padding);
        EXPECT_EQ(info.frameLength, c.expected.frameLength);
        EXPECT_EQ(info.samplesPerFrame, c.expected.samplesPerFrame);
        EXPECT_EQ(DecodeMpgAudioHeader(c.header.data(), nullptr), 1);
    }
}

// Bitrate index 0 decodes with bitrate 0 and frameLength 0 for every layer. The padding bit set in
// the header is reported as 0, and frequency index 1 still maps to 48000.
TEST(MpegAudioHeader, FreeFormatHasNoLengthAndNoPadding) {
    for (unsigned layer = 1; layer <= 3; ++layer) {
        SCOPED_TRACE(layer);
        const auto header = mpegAudioHeader(layer, 0, 1, /*padding=*/1);
        _MPGAUDIOHDR info = sentinelAudio();
        ASSERT_EQ(DecodeMpgAudioHeader(header.data(), &info), 1);
        EXPECT_EQ(info.layer, layer);
        EXPECT_EQ(info.bitrate, 0u);
        EXPECT_EQ(info.frameLength, 0u);
        EXPECT_EQ(info.padding, 0u);
        EXPECT_EQ(info.samplingFrequency, 48000u);
    }
}

// Each row breaks one field of the valid layer II header FF FD A4 00: a sync bit, the ID bit
// (0xF5), layer code 0 (0xF9), bitrate index 15, frequency index 3 or emphasis 2. The call must
// return 0 with info left untouched, and also when info is null.
TEST(MpegAudioHeader, RejectsInvalidHeadersWithoutWriting) {
    struct Case {
        std::string name;
        std::array<uint8_t, 4> header;
    };
    const Case cases[] = {
        {"first sync byte", {0xFE, 0xFD, 0xA4, 0x00}},
        {"last sync bit", {0xFF, 0xED, 0xA4, 0x00}},
        {"ID 0 (low sampling frequencies)", {0xFF, 0xF5, 0xA4, 0x00}},
        {"reserved layer", {0xFF, 0xF9, 0xA4, 0x00}},
        {"bitrate index 15", {0xFF, 0xFD, 0xF4, 0x00}},
        {"sampling frequency 3", {0xFF, 0xFD, 0xAC, 0x00}},
        {"emphasis 2", {0xFF, 0xFD, 0xA4, 0x02}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _MPGAUDIOHDR info = sentinelAudio();
        EXPECT_EQ(DecodeMpgAudioHeader(c.header.data(), &info), 0);
        EXPECT_TRUE(untouched(info));
        EXPECT_EQ(DecodeMpgAudioHeader(c.header.data(), nullptr), 0);
    }
    _MPGAUDIOHDR info = sentinelAudio();
    EXPECT_EQ(DecodeMpgAudioHeader(nullptr, &info), 0);
    EXPECT_TRUE(untouched(info));
}

// ---------------------------------------------------------------------------
// AC-3

// ATSC A/52 frame size code table: 16-bit words per sync frame, columns
// 48 kHz, 44.1 kHz, 32 kHz.
constexpr uint16_t kAc3WordsPerFrame[38][3] = {
    {64, 69, 96},       {64, 70, 96},       {80, 87, 120},      {80, 88, 120},      {96, 104, 144},
    {96, 105, 144},     {112, 121, 168},    {112, 122, 168},    {128, 139, 192},    {128, 140, 192},
    {160, 174, 240},    {160, 175, 240},    {192, 208, 288},    {192, 209, 288},    {224, 243, 336},
    {224, 244, 336},    {256, 278, 384},    {256, 279, 384},    {320, 348, 480},    {320, 349, 480},
    {384, 417, 576},    {384, 418, 576},    {448, 487, 672},    {448, 488, 672},    {512, 557, 768},
    {512, 558, 768},    {640, 696, 960},    {640, 697, 960},    {768, 835, 1152},   {768, 836, 1152},
    {896, 975, 1344},   {896, 976, 1344},   {1024, 1114, 1536}, {1024, 1115, 1536}, {1152, 1253, 1728},
    {1152, 1254, 1728}, {1280, 1393, 1920}, {1280, 1394, 1920},
};

// Byte 4 packs fscod into its top two bits above the 6-bit frmsizecod. Byte 5 puts bsid in its top
// five bits with bsmod 0, and byte 6 puts acmod in its top three bits. For example, fscod 1 with
// frmsizecod 37 gives byte 4 = 0x65. Nothing is masked, so callers can build out-of-range codes.
std::array<uint8_t, 7> ac3Header(unsigned fscod, unsigned frmsizecod, unsigned bsid = 8, unsigned acmod = 2) {
    // sync word, crc1, fscod|frmsizecod, bsid|bsmod, acmod|...
    return {0x0B,
            0x77,
            0x12,
            0x34,
            static_cast<uint8_t>(fscod << 6 | frmsizecod),
            static_cast<uint8_t>(bsid << 3),
            static_cast<uint8_t>(acmod << 5 | 0x10)};
}

// Sets the four result fields to the sentinel so a failed call can be checked field by field.
_AC3AUDIOHDR sentinelAc3() {
    return {kSentinel32, kSentinel32, kSentinel32, kSentinel32};
}

// frameLength is in bytes, twice the table's word count. Frmsizecod 8 at 48 kHz is 128 words (256
// bytes), frmsizecod 37 at 44.1 kHz is 1394 words (2788 bytes), and frmsizecod 0 at 32 kHz is 96
// words (192 bytes). Every frame has 1536 samples.
TEST(Ac3Header, FrameSizeForEveryCodeAndRate) {
    const uint32_t frequencies[3] = {48000, 44100, 32000};
    for (unsigned code = 0; code < 38; ++code) {
        for (unsigned fscod = 0; fscod < 3; ++fscod) {
            SCOPED_TRACE(testing::Message() << "frmsizecod " << code << " fscod " << fscod);
            // bsid and acmod cycle with the code, so the 114 calls also cover bsid 0..8 and every
            // acmod value, all accepted; acmod must come back as audioCodingMode.
            const auto header = ac3Header(fscod, code, /*bsid=*/code % 9, /*acmod=*/code % 8);
            _AC3AUDIOHDR info = sentinelAc3();
            ASSERT_EQ(DecodeAC3Header(header.data(), &info), 1);
            EXPECT_EQ(info.frameLength, 2u * kAc3WordsPerFrame[code][fscod]);
            EXPECT_EQ(info.samplingFrequency, frequencies[fscod]);
            EXPECT_EQ(info.samplesPerFrame, 1536u);
            EXPECT_EQ(info.audioCodingMode, code % 8);
        }
    }
    _AC3AUDIOHDR info = sentinelAc3();
    ASSERT_EQ(DecodeAC3Header(ac3Header(0, 8).data(), &info), 1);
    EXPECT_EQ(info.frameLength, 256u);
    EXPECT_EQ(info.samplingFrequency, 48000u);
    ASSERT_EQ(DecodeAC3Header(ac3Header(1, 37, 8, 7).data(), &info), 1);
    EXPECT_EQ(info.frameLength, 2788u);
    EXPECT_EQ(info.audioCodingMode, 7u);
    ASSERT_EQ(DecodeAC3Header(ac3Header(2, 0, 0, 0).data(), &info), 1);
    EXPECT_EQ(info.frameLength, 192u);
    EXPECT_EQ(DecodeAC3Header(ac3Header(0, 8).data(), nullptr), 1);
}

// Rejected inputs are frmsizecod 38 or 63, fscod 3, bsid 9 or 16, and any sync word other than 0B
// 77, including the byte-swapped form. With an info pointer or with null, the call must return 0
// and leave the fields at their sentinels; a null header fails the same way.
TEST(Ac3Header, RejectsInvalidHeadersWithoutWriting) {
    struct Case {
        std::string name;
        std::array<uint8_t, 7> header;
    };
    std::vector<Case> cases = {
        {"frmsizecod 38", ac3Header(0, 38)},
        {"frmsizecod 63", ac3Header(1, 63)},
        {"fscod 3", ac3Header(3, 8)},
        {"bsid 9", ac3Header(0, 8, 9)},
        {"bsid 16 (enhanced AC-3)", ac3Header(0, 8, 16)},
        {"first sync byte", ac3Header(0, 8)},
        {"second sync byte", ac3Header(0, 8)},
        {"byte-swapped sync word", ac3Header(0, 8)},
    };
    // ac3Header always writes the valid sync word, so the last three rows are corrupted after
    // construction.
    cases[5].header[0] = 0x0A;
    cases[6].header[1] = 0x76;
    cases[7].header[0] = 0x77;
    cases[7].header[1] = 0x0B;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _AC3AUDIOHDR info = sentinelAc3();
        EXPECT_EQ(DecodeAC3Header(c.header.data(), &info), 0);
        EXPECT_EQ(info.frameLength, kSentinel32);
        EXPECT_EQ(info.samplingFrequency, kSentinel32);
        EXPECT_EQ(info.samplesPerFrame, kSentinel32);
        EXPECT_EQ(info.audioCodingMode, kSentinel32);
        EXPECT_EQ(DecodeAC3Header(c.header.data(), nullptr), 0);
    }
    _AC3AUDIOHDR info = sentinelAc3();
    EXPECT_EQ(DecodeAC3Header(nullptr, &info), 0);
    EXPECT_EQ(info.frameLength, kSentinel32);
}

} // namespace
