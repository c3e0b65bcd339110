#pragma once
// Service and event names arrive as broadcast: a length byte, then the
// characters in one of the broadcast character tables. The information
// dialogs show them decoded to UTF-8; decoding never reads past the field
// the text sits in, whatever its length byte claims.
//
// Lines that carry such names are put together by appending, never by
// handing the name to a printf format: a name is data, not a format.
//
// Threads: any.
#include <cstddef>
#include <cstdint>
#include <string>

namespace telvana::osd {

// `field` is the whole fixed-size field (length byte included), decoded by
// the one broadcast-text decoder (BroadcastName) as one line: a line break
// becomes a blank, since dialog lines are single lines.
std::string DecodeBroadcastText(const uint8_t* field, size_t fieldSize);

template <size_t N>
std::string DecodeBroadcastText(const uint8_t (&field)[N]) {
    return DecodeBroadcastText(field, N);
}
template <size_t N>
std::string DecodeBroadcastText(const char (&field)[N]) {
    return DecodeBroadcastText(reinterpret_cast<const uint8_t*>(field), N);
}

// "%02d" of a number (hours, minutes, days, months).
std::string TwoDigits(int value);

} // namespace telvana::osd
