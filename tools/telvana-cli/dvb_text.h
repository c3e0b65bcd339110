#pragma once
// Broadcast text (EN 300 468 Annex A character tables) turned into UTF-8 for
// display. Broadcast records keep the bytes as sent; only what is shown or
// written out for people is converted, here.
#include <cstddef>
#include <cstdint>
#include <string>

namespace telvana::cli {

// Reads exactly `length` bytes: an optional character table selector, then
// the text. Control codes are dropped except the CR/LF code (0x8A), which
// becomes '\n'. Bytes a table does not define become U+FFFD.
std::string DvbTextToUtf8(const uint8_t* bytes, size_t length);

} // namespace telvana::cli
