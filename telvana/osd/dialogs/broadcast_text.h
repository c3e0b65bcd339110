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

// `field` is the whole fixed-size field (length byte included). A leading
// byte below 0x20 selects the table (1..5: ISO 8859-5..9; 0x10 is followed
// by two more bytes; anything else: the default, ISO 8859-9). A space stays
// a blank, a line break becomes a blank (dialog lines are single lines),
// the emphasis, no-break-space and soft-hyphen codes are dropped, and a
// byte without a character ends the text.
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
