// Bit reversal, Hamming 8/4, Hamming 24/18 and odd parity of teletext packets.
// Bytes are taken after bit reversal: bit 0 is the first bit on the line.
#include "texvale/src/internal.h"

namespace texvale {
namespace {

int bit(unsigned value, int index) { return (value >> index) & 1; }

int decodeHamming84(uint8_t byte) {
    const int p1 = bit(byte, 0), d1 = bit(byte, 1), p2 = bit(byte, 2), d2 = bit(byte, 3);
    const int p3 = bit(byte, 4), d3 = bit(byte, 5), d4 = bit(byte, 7);
    // Each group has odd parity; the overall parity bit P4 is not needed to
    // detect what we reject, and we never correct.
    if ((p1 ^ d1 ^ d3 ^ d4) != 1 || (d1 ^ p2 ^ d2 ^ d4) != 1 || (d1 ^ d2 ^ p3 ^ d3) != 1) return -1;
    return d1 | d2 << 1 | d3 << 2 | d4 << 3;
}

} // namespace

void buildCodingTables(_TTXDECDATA* data) {
    for (int value = 0; value < 256; ++value) {
        uint8_t reversed = 0;
        for (int i = 0; i < 8; ++i)
            if (value & (1 << i)) reversed |= static_cast<uint8_t>(0x80 >> i);
        data->bitReverse[value] = reversed;
        const int decoded = decodeHamming84(static_cast<uint8_t>(value));
        data->hamming84[value] = static_cast<uint8_t>(decoded < 0 ? 0xFF : decoded);
        data->oddParity[value] =
            static_cast<uint8_t>(__builtin_popcount(value) % 2 == 1 ? (value & 0x7F) : 0xFF);
    }
}

namespace {

// Bit i of a triplet is transmission position i + 1; parity bit k sits at
// position 2^k and covers the positions with bit k set.
constexpr uint32_t groupMask(int k) {
    uint32_t mask = 0;
    for (int position = 1; position <= 23; ++position)
        if (position & (1 << k)) mask |= 1u << (position - 1);
    return mask;
}
constexpr uint32_t kGroupMasks[5] = {groupMask(0), groupMask(1), groupMask(2), groupMask(3), groupMask(4)};

} // namespace

int hamming2418(const uint8_t* bytes) {
    const uint32_t word = bytes[0] | static_cast<uint32_t>(bytes[1]) << 8 |
                          static_cast<uint32_t>(bytes[2]) << 16;
    // Every group and the whole word have odd parity; nothing is corrected.
    for (uint32_t mask : kGroupMasks)
        if (__builtin_parity(word & mask) != 1) return -1;
    if (__builtin_parity(word) != 1) return -1;
    return static_cast<int>((word >> 2 & 0x1) | (word >> 4 & 0x7) << 1 | (word >> 8 & 0x7F) << 4 |
                            (word >> 16 & 0x7F) << 11);
}

} // namespace texvale
