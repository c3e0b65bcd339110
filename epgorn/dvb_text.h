#pragma once
// Broadcast text (the character tables of the broadcast's service
// information) turned into UTF-8 for people. Broadcast records keep the bytes
// as sent; only what is shown or written out is converted, here: the guide's
// views, recording names taken from service names and event titles, and
// XMLTV all read it through this one place.
//
// A text is its bytes and their count (the length byte that precedes them in
// the broadcast); nothing past that count is read. Its first byte, when below
// 0x20, selects the table and is not shown:
//   0x01..0x0B  ISO/IEC 8859-5 .. 8859-15 (0x08, part 12, does not exist)
//   0x10 0x00 N ISO/IEC 8859-N
//   0x11        ISO/IEC 10646, two bytes a character (big-endian)
//   0x12..0x14  the Korean and Chinese double-byte tables: not decoded; their
//               ASCII is shown and every double-byte character is one U+FFFD
//   0x15        UTF-8
//   0x1F        encoding_type_id (compressed text): not decoded, one U+FFFD
// Any other selector, and a text without one, uses the default table.
//
// The formatting codes (0x80..0x9F, or U+E080..U+E09F in the two-byte and
// UTF-8 tables) never reach the result as such: CR/LF (0x8A) is '\n',
// emphasis on and off (0x86, 0x87) are kept as U+E086/U+E087 or dropped, and
// the other codes are dropped, as are C0 controls. The no-break space and the
// soft hyphen are kept or dropped with the emphasis marks (TextMarks). A byte
// the table leaves undefined, malformed UTF-8, a lone half of a two-byte
// character and a surrogate become U+FFFD.
//
// Threads: any. The one piece of state is the process's default table, an
// atomic value set at start-up from the settings; each call reads it once.
#include "epgorn/epgorn_api.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace epgorn {

// The table of texts that carry no selector.
struct TextTable {
    enum class Kind : uint8_t { kIso8859, kIso6937, kUtf8 };
    Kind kind = Kind::kIso8859;
    uint8_t part = 9; // the ISO/IEC 8859 part, for kIso8859 only
    friend bool operator==(const TextTable&, const TextTable&) = default;
};

// The guide's own default: ISO/IEC 8859-9. Many networks instead rely on the
// broadcast standard's default, ISO/IEC 6937 (`{TextTable::Kind::kIso6937}`).
inline constexpr TextTable kGuideDefaultTextTable{};

// The setting that chooses the default table, in telvana's settings file.
inline constexpr const char* kTextTableSection = "Telvana";
inline constexpr const char* kTextTableKey = "Default Text Table";

// The setting's values, case ignored: "8859-N" (N 1..11, 13..15), "6937",
// "utf-8"; empty or "default" is kGuideDefaultTextTable. nullopt otherwise.
EPGORN_API std::optional<TextTable> ParseTextTable(std::string_view name);
// The process's default table; kGuideDefaultTextTable until set.
EPGORN_API void SetDefaultTextTable(TextTable table);
EPGORN_API TextTable DefaultTextTable();

// What happens to the marks a view lays text out with.
enum class TextMarks : uint8_t {
    // Names, XMLTV, file names: emphasis, no-break space and soft hyphen are
    // dropped (two words joined by a no-break space run together).
    kStrip,
    // Views that lay text out: emphasis on/off come out as kEmphasisOn and
    // kEmphasisOff, the no-break space as U+00A0, the soft hyphen as U+00AD.
    kKeep,
};
inline constexpr char32_t kEmphasisOn = 0xE086;
inline constexpr char32_t kEmphasisOff = 0xE087;

// The text with the process's default table, marks stripped.
EPGORN_API std::string DvbTextToUtf8(const uint8_t* bytes, size_t length);
EPGORN_API std::string DvbTextToUtf8(const uint8_t* bytes, size_t length, TextTable defaultTable, TextMarks marks);

} // namespace epgorn
