#pragma once
// Names as the stream source keeps them (a length byte, then the characters
// as broadcast) turned into UTF-8 for a line of the OSD. The length byte is
// believed only as far as the field it lies in reaches.
//
// Threads: any.
#include <cstddef>
#include <cstdint>
#include <string>

namespace telvana::osd {

std::string BroadcastName(const uint8_t* field, size_t fieldSize);

template <size_t N>
std::string BroadcastName(const uint8_t (&field)[N]) {
    return BroadcastName(field, N);
}
template <size_t N>
std::string BroadcastName(const char (&field)[N]) {
    return BroadcastName(reinterpret_cast<const uint8_t*>(field), N);
}

} // namespace telvana::osd
