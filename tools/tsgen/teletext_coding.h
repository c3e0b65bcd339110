#pragma once
// Error-protection codes of teletext packets. Every function returns bytes in
// the order a teletext line carries its bits: bit 0 of a returned byte is the
// first bit on the line. The PES carriage reverses each byte on top of this
// (see reverseBits).
#include <array>
#include <cstdint>

namespace tsgen::teletext {

// Hamming 8/4: four data bits protected by four parity bits; used for
// addresses, page numbers and control bits.
uint8_t hamming84(uint8_t nibble);

// Hamming 24/18: eighteen data bits in three bytes; used by enhancement
// packets and by the page function data of some tables.
std::array<uint8_t, 3> hamming2418(uint32_t value);

// Odd parity in bit 7 of a 7-bit character code.
uint8_t oddParity(uint8_t code);

// Reverses the bit order of a byte: teletext lines send the least significant
// bit first, while the PES data units carry each byte most significant bit first.
uint8_t reverseBits(uint8_t value);

} // namespace tsgen::teletext
