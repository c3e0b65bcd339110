// Our teletext protection codes against libzvbi's decoding tables.
#include "tools/tsgen/teletext_coding.h"

#include <gtest/gtest.h>
#include <libzvbi.h>

namespace tsgen::teletext {
namespace {

TEST(TeletextCoding, Hamming84DecodesToEveryNibbleAndCorrectsSingleBitErrors) {
    for (unsigned nibble = 0; nibble < 16; ++nibble) {
        const uint8_t coded = hamming84(static_cast<uint8_t>(nibble));
        EXPECT_EQ(vbi_unham8(coded), static_cast<int>(nibble)) << "nibble " << nibble;
        for (int bit = 0; bit < 8; ++bit)
            EXPECT_EQ(vbi_unham8(coded ^ (1u << bit)), static_cast<int>(nibble))
                << "nibble " << nibble << " bit " << bit;
    }
}

TEST(TeletextCoding, Hamming2418DecodesEveryValueAndCorrectsSingleBitErrors) {
    for (uint32_t value = 0; value < (1u << 18); ++value) {
        const auto coded = hamming2418(value);
        ASSERT_EQ(vbi_unham24p(coded.data()), static_cast<int>(value)) << "value " << value;
    }
    // Single errors in every position, on a spread of values.
    for (uint32_t value : {0u, 1u, 0x2AAAAu, 0x15555u, 0x3FFFFu, 0x12345u}) {
        const auto coded = hamming2418(value);
        for (int bit = 0; bit < 24; ++bit) {
            auto damaged = coded;
            damaged[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            EXPECT_EQ(vbi_unham24p(damaged.data()), static_cast<int>(value))
                << "value " << value << " bit " << bit;
        }
    }
}

TEST(TeletextCoding, OddParityKeepsTheCharacterAndIsAccepted) {
    for (unsigned code = 0; code < 128; ++code) {
        const uint8_t coded = oddParity(static_cast<uint8_t>(code));
        EXPECT_EQ(vbi_unpar8(coded), static_cast<int>(code)) << "code " << code;
        EXPECT_LT(vbi_unpar8(coded ^ 0x80u), 0) << "code " << code;
    }
}

TEST(TeletextCoding, ReverseBitsMirrorsEveryByte) {
    const struct { uint8_t in, out; } cases[] = {
        {0x00, 0x00}, {0x01, 0x80}, {0x27, 0xE4}, {0x55, 0xAA}, {0xF0, 0x0F}, {0xFF, 0xFF}};
    for (const auto& c : cases)
        EXPECT_EQ(reverseBits(c.in), c.out) << int(c.in);
    for (unsigned value = 0; value < 256; ++value)
        EXPECT_EQ(reverseBits(reverseBits(static_cast<uint8_t>(value))), value);
}

} // namespace
} // namespace tsgen::teletext
