// Hamming 8/4, Hamming 24/18 and odd parity, checked against libzvbi's tables
// for every input. libzvbi corrects single-bit errors where we only accept
// clean codewords, so: everything we accept, libzvbi decodes to the same
// value; and we accept exactly the codewords.
#include <gtest/gtest.h>
#include <libzvbi.h>

#include "texvale/tests/ttx_test_support.h"

namespace {

using texvale::test::Decoder;

// A 42-byte packet (line bit order) whose only variable part is one byte.
struct PacketWithByte {
    uint8_t bytes[42] = {};
};

TEST(CodingTables, ParityEqualsLibzvbiForEveryByte) {
    Decoder decoder;
    for (int value = 0; value < 256; ++value) {
        const int theirs = vbi_unpar8(static_cast<unsigned>(value));
        const uint8_t ours = decoder->oddParity[value];
        if (theirs < 0) EXPECT_EQ(ours, 0xFF) << value;
        else EXPECT_EQ(ours, theirs) << value;
    }
}

TEST(CodingTables, Hamming84AcceptsExactlyTheCodewordsLibzvbiDecodes) {
    Decoder decoder;
    int accepted = 0;
    for (int value = 0; value < 256; ++value) {
        const uint8_t ours = decoder->hamming84[value];
        const int theirs = vbi_unham8(static_cast<unsigned>(value));
        if (ours == 0xFF) continue;
        ++accepted;
        EXPECT_EQ(ours, theirs) << value;
    }
    // 16 codewords, each also with its overall parity bit flipped (not checked).
    EXPECT_EQ(accepted, 32);
}

TEST(CodingTables, BitReversalTurnsLineOrderIntoByteOrder) {
    Decoder decoder;
    for (int value = 0; value < 256; ++value) {
        const uint8_t reversed = decoder->bitReverse[value];
        for (int bit = 0; bit < 8; ++bit)
            EXPECT_EQ((value >> bit) & 1, (reversed >> (7 - bit)) & 1) << value;
    }
}

// Hamming 24/18 is reached through packet 26: a triplet that fails its checks
// drops the packet, one that passes is stored decoded.
TEST(CodingTables, Hamming2418AcceptsExactlyTheCodewordsLibzvbiDecodes) {
    Decoder decoder;
    // Open page 100 in magazine 1 so packets 26 are stored.
    uint8_t header[42];
    const uint8_t ham[16] = {0x15, 0x02, 0x49, 0x5E, 0x64, 0x73, 0x38, 0x2F,
                             0xD0, 0xC7, 0x8C, 0x9B, 0xA1, 0xB6, 0xFD, 0xEA};
    const auto lineByte = [&](uint8_t value) { return decoder->bitReverse[value]; };
    header[0] = lineByte(ham[1]); // magazine 1, packet 0
    header[1] = lineByte(ham[0]);
    for (int i = 2; i < 10; ++i) header[i] = lineByte(ham[0]);
    for (int i = 10; i < 42; ++i) header[i] = lineByte(0x20); // ' ' has odd parity as it is
    TTXDECPutTtx(decoder.get(), header);
    ASSERT_EQ(decoder->magazines[0].pageCode, 0x1000000u);

    uint8_t packet[42];
    packet[0] = lineByte(ham[1 | (26 & 1) << 3]);
    packet[1] = lineByte(ham[26 >> 1]);
    packet[2] = lineByte(ham[0]);
    // Triplets 2..13 hold the codeword of 0 (only the five group parity bits set).
    const uint8_t zero[3] = {0x8B, 0x80, 0x00};
    ASSERT_EQ(vbi_unham24p(zero), 0);
    for (int i = 1; i < 13; ++i)
        for (int b = 0; b < 3; ++b) packet[3 + 3 * i + b] = lineByte(zero[b]);
    int accepted = 0;
    for (uint32_t word = 0; word < (1u << 24); ++word) {
        const uint8_t triplet[3] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                                    static_cast<uint8_t>(word >> 16)};
        const int theirs = vbi_unham24p(triplet);
        // Only the first triplet varies, so the packet is stored exactly when it passes.
        for (int b = 0; b < 3; ++b) packet[3 + b] = lineByte(triplet[b]);
        decoder->magazines[0].packet26Present = 0;
        TTXDECPutTtx(decoder.get(), packet);
        if (!(decoder->magazines[0].packet26Present & 1)) continue;
        ++accepted;
        const uint8_t* stored = decoder->magazines[0].packet26[0];
        const int ours = stored[0] | stored[1] << 8 | stored[2] << 16;
        if (ours != theirs) {
            ADD_FAILURE() << "word " << word << ": " << ours << " vs " << theirs;
            break;
        }
    }
    EXPECT_EQ(accepted, 1 << 18);
}

} // namespace
