#pragma once
// Constant tables of layer III: Huffman code words and scale-factor bands.
#include <cstdint>

namespace audex {

struct HuffmanCode {
    uint16_t code;  // right-aligned code word
    uint8_t length; // in bits
};

// A big-values code table: dimension × dimension pairs (x major); linbits
// extend the value 15 of the tables with escapes.
struct PairCodeTable {
    unsigned dimension; // 0: the table codes nothing (all zero, or not used)
    unsigned linbits;
    const HuffmanCode* codes;
};

extern const PairCodeTable kPairCodeTables[32];
// Count1 tables A and B: 16 quadruples, index v*8 + w*4 + x*2 + y.
extern const HuffmanCode* const kQuadCodeTables[2];

// Scale-factor band boundaries by sampling-frequency (44.1, 48, 32 kHz):
// long blocks in spectral lines, short blocks in lines of one window.
struct ScaleFactorBands {
    uint16_t longStart[23];
    uint16_t shortStart[14];
};

const ScaleFactorBands& scaleFactorBands(unsigned samplingRate);

// Extra amplification of the upper long bands when preflag is set.
constexpr uint8_t kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

} // namespace audex
