#include "epgorn/dvb_text.h"

#include "epgorn/src/text_tables.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <span>

namespace epgorn {
namespace {

using Bytes = std::span<const uint8_t>;

constexpr char32_t kReplacement = 0xFFFD;
// The two-byte and UTF-8 tables carry the single-byte codes 0x80..0x9F here.
constexpr char32_t kTwoByteCodes = 0xE080;
constexpr char32_t kLineBreak = 0xE08A;
constexpr char32_t kNoBreakSpace = 0x00A0;
constexpr char32_t kSoftHyphen = 0x00AD;

// Upper half of ISO/IEC 6937, with the euro sign at 0xA4 where the broadcast
// table adds it; 0xC1..0xCF are the non-spacing diacritics, which precede the
// letter they belong to (their combining marks are listed here).
constexpr char16_t kIso6937Upper[96] = {
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x20AC, 0x00A5, 0,      0x00A7, // A0
    0x00A4, 0x2018, 0x201C, 0x00AB, 0x2190, 0x2191, 0x2192, 0x2193, // A8
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00D7, 0x00B5, 0x00B6, 0x00B7, // B0
    0x00F7, 0x2019, 0x201D, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF, // B8
    0,      0x0300, 0x0301, 0x0302, 0x0303, 0x0304, 0x0306, 0x0307, // C0
    0x0308, 0,      0x030A, 0x0327, 0,      0x030B, 0x0328, 0x030C, // C8
    0x2014, 0x00B9, 0x00AE, 0x00A9, 0x2122, 0x266A, 0x00AC, 0x00A6, // D0
    0,      0,      0,      0,      0x215B, 0x215C, 0x215D, 0x215E, // D8
    0x2126, 0x00C6, 0x00D0, 0x00AA, 0x0126, 0,      0x0132, 0x013F, // E0
    0x0141, 0x00D8, 0x0152, 0x00BA, 0x00DE, 0x0166, 0x014A, 0x0149, // E8
    0x0138, 0x00E6, 0x0111, 0x00F0, 0x0127, 0x0131, 0x0133, 0x0140, // F0
    0x0142, 0x00F8, 0x0153, 0x00DF, 0x00FE, 0x0167, 0x014B, 0x00AD, // F8
};

// ---------------------------------------------------------------- output

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Takes decoded characters, in whichever table they came, and turns the
// broadcast's codes into what the caller asked for.
class TextSink {
public:
    explicit TextSink(TextMarks marks) : keepMarks_(marks == TextMarks::kKeep) {}

    void put(char32_t c) {
        if (c == kLineBreak) out_ += '\n';
        else if (c == kEmphasisOn || c == kEmphasisOff || c == kNoBreakSpace || c == kSoftHyphen) {
            if (keepMarks_) appendUtf8(out_, c);
        } else if (isControl(c)) return;
        else if (c >= 0xD800 && c <= 0xDFFF) appendUtf8(out_, kReplacement);
        else appendUtf8(out_, c);
    }
    std::string take() { return std::move(out_); }

private:
    static bool isControl(char32_t c) {
        return c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= kTwoByteCodes && c <= kTwoByteCodes + 0x1F);
    }

    bool keepMarks_;
    std::string out_;
};

// ---------------------------------------------------------------- tables

// A single-byte table's character for `byte`; its 0x80..0x9F are the codes.
char32_t singleByte(const char16_t (&upper)[96], uint8_t byte) {
    if (byte < 0x80) return byte;
    if (byte < 0xA0) return kTwoByteCodes + (byte - 0x80);
    const char16_t mapped = upper[byte - 0xA0];
    return mapped ? mapped : kReplacement;
}

void decodeIso8859(unsigned part, Bytes text, TextSink& sink) {
    for (const uint8_t byte : text) sink.put(singleByte(text_tables::kIso8859Upper[part], byte));
}

bool isIso6937Diacritic(uint8_t byte) { return byte >= 0xC1 && byte <= 0xCF; }
bool isAsciiLetter(uint8_t byte) { return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z'); }

char32_t iso6937Composed(uint8_t diacritic, uint8_t letter) {
    const auto& pairs = text_tables::kIso6937Compositions;
    const auto found = std::lower_bound(std::begin(pairs), std::end(pairs), std::pair{diacritic, letter},
                                        [](const text_tables::Composition& c, std::pair<uint8_t, uint8_t> key) {
        return std::pair{c.diacritic, c.letter} < key;
    });
    return found != std::end(pairs) && found->diacritic == diacritic && found->letter == letter ? found->composed : 0;
}

// A diacritic with the byte after it: one precomposed character, else the
// letter and then its combining mark. Returns the bytes used; a diacritic
// that has nothing to sit on is dropped.
size_t putIso6937Accented(Bytes text, size_t at, TextSink& sink) {
    const uint8_t diacritic = text[at];
    const char32_t mark = kIso6937Upper[diacritic - 0xA0];
    if (mark == 0) {
        sink.put(kReplacement);
        return 1;
    }
    if (at + 1 >= text.size()) return 1;
    const uint8_t letter = text[at + 1];
    if (const char32_t composed = iso6937Composed(diacritic, letter)) {
        sink.put(composed);
        return 2;
    }
    if (!isAsciiLetter(letter)) return 1;
    sink.put(letter);
    sink.put(mark);
    return 2;
}

void decodeIso6937(Bytes text, TextSink& sink) {
    for (size_t at = 0; at < text.size();) {
        if (isIso6937Diacritic(text[at])) {
            at += putIso6937Accented(text, at, sink);
        } else {
            sink.put(singleByte(kIso6937Upper, text[at]));
            ++at;
        }
    }
}

void decodeUcs2(Bytes text, TextSink& sink) {
    size_t at = 0;
    for (; at + 1 < text.size(); at += 2) sink.put(static_cast<char32_t>(text[at] << 8 | text[at + 1]));
    if (at < text.size()) sink.put(kReplacement); // half a character
}

// One UTF-8 character at `at`: its code point and length, or U+FFFD and the
// length of the longest start of a valid sequence (at least 1).
std::pair<char32_t, size_t> nextUtf8(Bytes text, size_t at) {
    const uint8_t lead = text[at];
    if (lead < 0x80) return {lead, 1};
    size_t count = 0;
    char32_t c = 0, least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) count = 2, c = lead & 0x1F, least = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF) count = 3, c = lead & 0x0F, least = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4) count = 4, c = lead & 0x07, least = 0x10000;
    else return {kReplacement, 1};
    size_t used = 1;
    for (; used < count && at + used < text.size(); ++used) {
        const uint8_t next = text[at + used];
        if ((next & 0xC0) != 0x80) break;
        const char32_t longer = c << 6 | (next & 0x3F);
        // Overlong forms, surrogates and values past U+10FFFF fail as soon
        // as their second byte shows it.
        if (used == 1 && ((count == 3 && (longer << 6 < least || (longer >= 0x360 && longer < 0x380))) ||
                          (count == 4 && (longer << 12 < least || longer > 0x10F))))
            break;
        c = longer;
    }
    if (used < count) return {kReplacement, used};
    return {c, count};
}

void decodeUtf8(Bytes text, TextSink& sink) {
    for (size_t at = 0; at < text.size();) {
        const auto [c, used] = nextUtf8(text, at);
        sink.put(c);
        at += used;
    }
}

// The Korean and Chinese tables are not carried: their ASCII half is shown
// and each double-byte character stands as one U+FFFD.
void decodeDoubleByteUnsupported(Bytes text, TextSink& sink) {
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] < 0x80) {
            sink.put(text[at]);
        } else {
            sink.put(kReplacement);
            ++at;
        }
    }
}

void decodeWithDefault(TextTable table, Bytes text, TextSink& sink) {
    switch (table.kind) {
    case TextTable::Kind::kIso6937: decodeIso6937(text, sink); break;
    case TextTable::Kind::kUtf8: decodeUtf8(text, sink); break;
    case TextTable::Kind::kIso8859: decodeIso8859(table.part, text, sink); break;
    }
}

bool isIso8859Part(unsigned part) { return part >= 1 && part <= 15 && part != 12; }

// ---------------------------------------------------------------- selector

void decodeSelected(Bytes text, TextTable defaultTable, TextSink& sink) {
    const uint8_t selector = text[0];
    const Bytes rest = text.subspan(1);
    if (selector >= 0x01 && selector <= 0x0B && isIso8859Part(selector + 4u))
        return decodeIso8859(selector + 4u, rest, sink);
    switch (selector) {
    case 0x10:
        if (text.size() < 3) return; // cut short: nothing of the text is left
        if (const unsigned part = text[1] << 8 | text[2]; isIso8859Part(part))
            return decodeIso8859(part, text.subspan(3), sink);
        return decodeWithDefault(defaultTable, text.subspan(3), sink);
    case 0x11: return decodeUcs2(rest, sink);
    case 0x12: case 0x13: case 0x14: return decodeDoubleByteUnsupported(rest, sink);
    case 0x15: return decodeUtf8(rest, sink);
    case 0x1F:
        // Compressed text (encoding_type_id in the next byte) is not decoded.
        if (text.size() > 2) sink.put(kReplacement);
        return;
    default: return decodeWithDefault(defaultTable, rest, sink);
    }
}

// ---------------------------------------------------------------- default

uint16_t packed(TextTable table) { return static_cast<uint16_t>(static_cast<unsigned>(table.kind) << 8 | table.part); }
TextTable unpacked(uint16_t value) {
    return {static_cast<TextTable::Kind>(value >> 8), static_cast<uint8_t>(value & 0xFF)};
}

std::atomic<uint16_t> gDefaultTable{packed(kGuideDefaultTextTable)};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

} // namespace

std::optional<TextTable> ParseTextTable(std::string_view name) {
    if (name.empty() || equalsIgnoringCase(name, "default")) return kGuideDefaultTextTable;
    if (name == "6937") return TextTable{TextTable::Kind::kIso6937, 0};
    if (equalsIgnoringCase(name, "utf-8")) return TextTable{TextTable::Kind::kUtf8, 0};
    if (name.size() < 6 || name.size() > 7 || name.substr(0, 5) != "8859-") return std::nullopt;
    unsigned part = 0;
    for (const char digit : name.substr(5)) {
        if (digit < '0' || digit > '9') return std::nullopt;
        part = part * 10 + static_cast<unsigned>(digit - '0');
    }
    if (!isIso8859Part(part) || name[5] == '0') return std::nullopt;
    return TextTable{TextTable::Kind::kIso8859, static_cast<uint8_t>(part)};
}

void SetDefaultTextTable(TextTable table) { gDefaultTable.store(packed(table), std::memory_order_relaxed); }

TextTable DefaultTextTable() { return unpacked(gDefaultTable.load(std::memory_order_relaxed)); }

std::string DvbTextToUtf8(const uint8_t* bytes, size_t length) {
    return DvbTextToUtf8(bytes, length, DefaultTextTable(), TextMarks::kStrip);
}

std::string DvbTextToUtf8(const uint8_t* bytes, size_t length, TextTable defaultTable, TextMarks marks) {
    if (bytes == nullptr || length == 0) return {};
    if (defaultTable.kind == TextTable::Kind::kIso8859 && !isIso8859Part(defaultTable.part))
        defaultTable = kGuideDefaultTextTable;
    const Bytes text(bytes, length);
    TextSink sink(marks);
    if (text[0] >= 0x20) decodeWithDefault(defaultTable, text, sink);
    else decodeSelected(text, defaultTable, sink);
    return sink.take();
}

} // namespace epgorn
