#include "tools/tsgen/teletext_coding.h"

#include <bit>

namespace tsgen::teletext {

namespace {
unsigned bitAt(uint32_t value, int bit) { return (value >> bit) & 1u; }
} // namespace

uint8_t hamming84(uint8_t nibble) {
    const unsigned d1 = bitAt(nibble, 0), d2 = bitAt(nibble, 1), d3 = bitAt(nibble, 2),
                   d4 = bitAt(nibble, 3);
    const unsigned p1 = 1u ^ d1 ^ d3 ^ d4;
    const unsigned p2 = 1u ^ d1 ^ d2 ^ d4;
    const unsigned p3 = 1u ^ d1 ^ d2 ^ d3;
    // The last bit makes the whole byte odd, so single errors in it are found too.
    const unsigned p4 = 1u ^ p1 ^ d1 ^ p2 ^ d2 ^ p3 ^ d3 ^ d4;
    return static_cast<uint8_t>(p1 | d1 << 1 | p2 << 2 | d2 << 3 | p3 << 4 | d3 << 5 |
                                p4 << 6 | d4 << 7);
}

std::array<uint8_t, 3> hamming2418(uint32_t value) {
    // Bit positions 1..24 on the line; parity bits sit at 1, 2, 4, 8, 16 and 24,
    // data bits fill the other positions in order.
    uint32_t word = 0;
    int dataBit = 0;
    for (int position = 1; position <= 23; ++position) {
        if (std::has_single_bit(static_cast<unsigned>(position)))
            continue;
        word |= bitAt(value, dataBit++) << (position - 1);
    }
    for (int check = 0; check < 5; ++check) {
        unsigned parity = 1;
        for (int position = 1; position <= 23; ++position)
            if (position & (1 << check))
                parity ^= bitAt(word, position - 1);
        word |= parity << ((1 << check) - 1);
    }
    const unsigned overall = 1u ^ (std::popcount(word) & 1u);
    word |= overall << 23;
    return {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
            static_cast<uint8_t>(word >> 16)};
}

uint8_t oddParity(uint8_t code) {
    code &= 0x7F;
    return static_cast<uint8_t>(code | ((std::popcount(code) & 1) ? 0 : 0x80));
}

uint8_t reverseBits(uint8_t value) {
    uint8_t result = 0;
    for (int bit = 0; bit < 8; ++bit)
        result = static_cast<uint8_t>(result | (((value >> bit) & 1) << (7 - bit)));
    return result;
}

} // namespace tsgen::teletext
