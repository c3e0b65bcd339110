// Broadcast text of each character table against the C library's iconv, the
// formatting codes, the default-table setting and malformed texts.
#include "epgorn/dvb_text.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

using epgorn::DvbTextToUtf8;
using epgorn::TextMarks;
using epgorn::TextTable;

constexpr TextTable kIso6937{TextTable::Kind::kIso6937, 0};
constexpr TextTable kUtf8{TextTable::Kind::kUtf8, 0};
const std::string kReplacement = "\uFFFD";

// What iconv makes of `bytes` in `charset`: nullopt when it refuses any of them.
std::optional<std::string> iconvToUtf8(const char* charset, const std::vector<uint8_t>& bytes) {
    iconv_t cd = iconv_open("UTF-8", charset);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::vector<char> in(bytes.begin(), bytes.end());
    char out[64];
    char* from = in.data();
    char* to = out;
    size_t left = in.size(), room = sizeof out;
    const size_t result = iconv(cd, &from, &left, &to, &room);
    iconv_close(cd);
    if (result == static_cast<size_t>(-1) || left != 0) return std::nullopt;
    return std::string(out, static_cast<size_t>(to - out));
}

bool iconvHas(const char* charset) {
    iconv_t cd = iconv_open("UTF-8", charset);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

// Decodes from a buffer of exactly the text's size, so that the sanitizers
// catch any byte read past the length.
std::string decode(std::vector<uint8_t> bytes, TextTable table = epgorn::kGuideDefaultTextTable,
                   TextMarks marks = TextMarks::kStrip) {
    std::vector<uint8_t> exact(bytes.begin(), bytes.end());
    exact.shrink_to_fit();
    return DvbTextToUtf8(exact.data(), exact.size(), table, marks);
}

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// ---------------------------------------------------------------- tables

struct Selector {
    std::vector<uint8_t> prefix;
    int part;
};

TEST(DvbText, EverySingleByteSelectorMatchesIconvOverTheUpperHalf) {
    std::vector<Selector> selectors;
    for (int part = 5; part <= 15; ++part)
        if (part != 12) selectors.push_back({{static_cast<uint8_t>(part - 4)}, part});
    for (int part = 1; part <= 15; ++part)
        if (part != 12) selectors.push_back({{0x10, 0x00, static_cast<uint8_t>(part)}, part});
    for (const Selector& selector : selectors) {
        const std::string charset = "ISO-8859-" + std::to_string(selector.part);
        ASSERT_TRUE(iconvHas(charset.c_str())) << charset;
        for (unsigned byte = 0xA0; byte <= 0xFF; ++byte) {
            std::vector<uint8_t> text = selector.prefix;
            text.push_back(static_cast<uint8_t>(byte));
            const auto expected = iconvToUtf8(charset.c_str(), {static_cast<uint8_t>(byte)});
            EXPECT_EQ(decode(text, epgorn::kGuideDefaultTextTable, TextMarks::kKeep), expected.value_or(kReplacement))
                << charset << " byte " << hex(byte) << " selector " << hex(selector.prefix[0]);
        }
    }
}

TEST(DvbText, EveryIso8859DefaultTableMatchesIconvOverTheUpperHalf) {
    for (uint8_t part = 1; part <= 15; ++part) {
        if (part == 12) continue;
        const std::string charset = "ISO-8859-" + std::to_string(part);
        for (unsigned byte = 0xA0; byte <= 0xFF; ++byte) {
            const auto expected = iconvToUtf8(charset.c_str(), {static_cast<uint8_t>(byte)});
            EXPECT_EQ(decode({static_cast<uint8_t>(byte)}, {TextTable::Kind::kIso8859, part}, TextMarks::kKeep),
                      expected.value_or(kReplacement))
                << charset << " byte " << hex(byte);
        }
    }
}

TEST(DvbText, Iso6937DefaultMatchesIconvForSingleBytesAndDiacriticPairs) {
    ASSERT_TRUE(iconvHas("ISO_6937"));
    for (unsigned byte = 0xA0; byte <= 0xFF; ++byte) {
        if (byte >= 0xC1 && byte <= 0xCF) continue; // a diacritic waits for its letter
        const std::string got = decode({static_cast<uint8_t>(byte)}, kIso6937, TextMarks::kKeep);
        if (byte == 0xA4) {
            EXPECT_EQ(got, "\u20AC") << "the broadcast table's euro sign, which the plain table lacks";
            continue;
        }
        EXPECT_EQ(got, iconvToUtf8("ISO_6937", {static_cast<uint8_t>(byte)}).value_or(kReplacement)) << hex(byte);
    }
    int pairs = 0;
    for (unsigned diacritic = 0xC1; diacritic <= 0xCF; ++diacritic) {
        for (unsigned letter = 'A'; letter <= 'z'; ++letter) {
            const std::vector<uint8_t> text{static_cast<uint8_t>(diacritic), static_cast<uint8_t>(letter)};
            const auto expected = iconvToUtf8("ISO_6937", text);
            if (!expected) continue; // no such precomposed letter in the table
            ++pairs;
            EXPECT_EQ(decode(text, kIso6937), *expected) << hex(diacritic) << " " << char(letter);
        }
    }
    EXPECT_GT(pairs, 150) << "iconv composed too few pairs for the comparison to mean anything";
}

TEST(DvbText, Ucs2AndUtf8MatchIconvOverLatinAndBeyond) {
    std::vector<uint32_t> codePoints;
    for (uint32_t c = 0xA0; c <= 0xFF; ++c) codePoints.push_back(c);
    for (uint32_t c = 0x100; c < 0xFFFE; c += 0x3F1)
        if ((c < 0xD800 || c > 0xDFFF) && (c < 0xE080 || c > 0xE09F)) codePoints.push_back(c);
    for (const uint32_t c : codePoints) {
        const std::vector<uint8_t> ucs2{static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
        const auto expected = iconvToUtf8("UCS-2BE", ucs2);
        ASSERT_TRUE(expected) << hex(c);
        EXPECT_EQ(decode({0x11, ucs2[0], ucs2[1]}, epgorn::kGuideDefaultTextTable, TextMarks::kKeep), *expected)
            << hex(c);
        std::vector<uint8_t> utf8{0x15};
        utf8.insert(utf8.end(), expected->begin(), expected->end());
        EXPECT_EQ(iconvToUtf8("UTF-8", {utf8.begin() + 1, utf8.end()}), expected) << hex(c);
        EXPECT_EQ(decode(utf8, epgorn::kGuideDefaultTextTable, TextMarks::kKeep), *expected) << hex(c);
    }
}

// ---------------------------------------------------------------- texts

struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string utf8;
    TextTable table = epgorn::kGuideDefaultTextTable;
    TextMarks marks = TextMarks::kStrip;
};

TEST(DvbText, SelectorsAndDefaultTablesGiveTheirLetters) {
    const Case cases[] = {
        {"no selector: the guide's default ISO 8859-9", {'G', 0xFC, 'z', 'e', 'l', ' ', 0xDE}, "G\u00FCzel \u015E"},
        {"selector 0x00 also means the default table", {0x00, 0xF0, 0xFD}, "\u011F\u0131"},
        {"selector 0x05 is ISO 8859-9: Turkish", {0x05, 'H', 0xDE, 0xFD, 0xF0, 0xE7}, "H\u015E\u0131\u011F\u00E7"},
        {"selector 0x05: French accents", {0x05, 0xC9, 't', 0xE9, ' ', 0xE0, ' ', 'N', 'o', 0xEB, 'l', ' ', 0xE7, 'a'},
         "\u00C9t\u00E9 \u00E0 No\u00EBl \u00E7a"},
        {"selector 0x01 is ISO 8859-5", {0x01, 0xBD, 0xDE, 0xD2}, "\u041D\u043E\u0432"},
        {"0x10 0x00 0x02 is ISO 8859-2, all three bytes skipped", {0x10, 0x00, 0x02, 'Z', 0xE1, 0xC8, 0xB1},
         "Z\u00E1\u010C\u0105"},
        {"0x10 0x00 0x01 is ISO 8859-1", {0x10, 0x00, 0x01, 'C', 'a', 'f', 0xE9}, "Caf\u00E9"},
        {"0x10 with an unknown part: the default table after three bytes", {0x10, 0x00, 0x0C, 0xFD}, "\u0131"},
        {"selector 0x15 is UTF-8", {0x15, 0xC3, 0xA9, 't', 0xC3, 0xA9}, "\u00E9t\u00E9"},
        {"selector 0x11 is UCS-2 big-endian", {0x11, 0x04, 0x1D, 0x00, 'o'}, "\u041Do"},
        {"6937 default: acute then e", {'C', 'a', 'f', 0xC2, 'e', ' ', 0xA4, '5'}, "Caf\u00E9 \u20AC5", kIso6937},
        {"6937 default: caron on C and s", {0xCF, 'C', 'e', 0x8A, 0xCF, 's'}, "\u010Ce\n\u0161", kIso6937},
        {"6937 default: no precomposed letter, combining mark after it", {0xC4, 'q'}, "q\u0303", kIso6937},
        {"6937 default: a selector still wins", {0x05, 0xFD}, "\u0131", kIso6937},
        {"utf-8 default", {0xC5, 0x9F, 'e'}, "\u015Fe", kUtf8},
        {"8859-7 default", {0xE1, 0xE2}, "\u03B1\u03B2", {TextTable::Kind::kIso8859, 7}},
        {"double-byte Chinese is not decoded: ASCII kept, one mark per character", {0x13, 'C', 0xD6, 0xD0, 'T'},
         "C\uFFFDT"},
        {"compressed text is not decoded", {0x1F, 0x01, 0x55, 0xAA}, "\uFFFD"},
        {"reserved selector 0x08 (no 8859-12): default table", {0x08, 0xFD}, "\u0131"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.bytes, c.table, c.marks), c.utf8) << c.what;
}

TEST(DvbText, FormattingCodesAreStrippedOrKeptAsMarks) {
    constexpr auto keep = TextMarks::kKeep;
    const auto table = epgorn::kGuideDefaultTextTable;
    const Case cases[] = {
        {"stripped: emphasis dropped, CR/LF a new line", {0x05, 'a', 0x86, 'b', 0x87, 0x8A, 'c'}, "ab\nc"},
        {"kept: emphasis as its marks", {'a', 0x86, 'b', 0x87}, "a\uE086b\uE087", table, keep},
        {"stripped: no-break space and soft hyphen dropped", {'1', 0xA0, 'k', 'm', ' ', 'a', 0xAD, 'b'}, "1km ab"},
        {"kept: no-break space and soft hyphen", {'1', 0xA0, 'k', 0xAD, 'm'}, "1\u00A0k\u00ADm", table, keep},
        {"other codes and C0 controls dropped either way", {'a', 0x80, 0x9F, 0x0A, 0x1B, 0x7F, 'b'}, "ab", table, keep},
        {"UCS-2 two-byte codes", {0x11, 0xE0, 0x86, 0x00, 'a', 0xE0, 0x87, 0xE0, 0x8A, 0xE0, 0x81, 0x00, 'b'},
         "\uE086a\uE087\nb", table, keep},
        {"UCS-2 two-byte codes stripped", {0x11, 0xE0, 0x86, 0x00, 'a', 0xE0, 0x87, 0xE0, 0x8A, 0x00, 'b'}, "a\nb"},
        {"UTF-8 carries the codes as U+E08x", {0x15, 'a', 0xEE, 0x82, 0x8A, 'b', 0xEE, 0x82, 0x86}, "a\nb"},
        {"6937: soft hyphen is 0xFF there, 0xAD an arrow", {'a', 0xFF, 'b', 0xAD}, "ab\u2191", kIso6937},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.bytes, c.table, c.marks), c.utf8) << c.what;
}

TEST(DvbText, MalformedTextsStayWithinTheirLengthAndGiveASaneResult) {
    const Case cases[] = {
        {"selector alone", {0x05}, ""},
        {"0x10 alone", {0x10}, ""},
        {"0x10 with one byte", {0x10, 0x00}, ""},
        {"0x10 with its two bytes and no text", {0x10, 0x00, 0x09}, ""},
        {"UCS-2 of odd length", {0x11, 0x00, 'a', 0x00}, "a\uFFFD"},
        {"UCS-2 lone surrogate", {0x11, 0xD8, 0x00, 0x00, 'a'}, "\uFFFDa"},
        {"UTF-8 invalid byte", {0x15, 'a', 0xFF, 'b'}, "a\uFFFDb"},
        {"UTF-8 cut at the end", {0x15, 'a', 0xE2, 0x82}, "a\uFFFD"},
        {"UTF-8 overlong", {0x15, 0xC0, 0xAF, 'x'}, "\uFFFD\uFFFDx"},
        {"UTF-8 surrogate", {0x15, 0xED, 0xA0, 0x80}, "\uFFFD\uFFFD\uFFFD"},
        {"UTF-8 past U+10FFFF", {0x15, 0xF4, 0x90, 0x80, 0x80}, "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"UTF-8 lead then ASCII", {0x15, 0xC3, 'a'}, "\uFFFDa"},
        {"6937 diacritic at the end", {'a', 0xC2}, "a", kIso6937},
        {"6937 diacritic before a digit", {0xC2, '1'}, "1", kIso6937},
        {"6937 reserved diacritic", {0xC9, 'a'}, "\uFFFDa", kIso6937},
        {"double-byte cut at the end", {0x13, 'a', 0xD6}, "a\uFFFD"},
        {"compressed text without data", {0x1F, 0x01}, ""},
        {"selector 0x1F alone", {0x1F}, ""},
        {"undefined byte of 8859-3", {0x10, 0x00, 0x03, 0xA5}, "\uFFFD"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.bytes, c.table), c.utf8) << c.what;
    EXPECT_EQ(DvbTextToUtf8(nullptr, 0), "");
    const uint8_t text[] = {'a', 'b', 'c'};
    EXPECT_EQ(DvbTextToUtf8(text, 2), "ab") << "the length, not the buffer, ends the text";
}

// ---------------------------------------------------------------- setting

TEST(DvbText, DefaultTableSettingNamesTheTablesAndRefusesOthers) {
    struct Name {
        const char* text;
        std::optional<TextTable> table;
    };
    const Name names[] = {
        {"", epgorn::kGuideDefaultTextTable},
        {"Default", epgorn::kGuideDefaultTextTable},
        {"6937", kIso6937},
        {"UTF-8", kUtf8},
        {"8859-1", TextTable{TextTable::Kind::kIso8859, 1}},
        {"8859-15", TextTable{TextTable::Kind::kIso8859, 15}},
        {"8859-12", std::nullopt},
        {"8859-16", std::nullopt},
        {"8859-0", std::nullopt},
        {"8859-09", std::nullopt},
        {"8859-", std::nullopt},
        {"latin1", std::nullopt},
    };
    for (const Name& n : names) EXPECT_EQ(epgorn::ParseTextTable(n.text), n.table) << '"' << n.text << '"';
}

TEST(DvbText, TheProcessDefaultTableDecodesTextsWithoutSelector) {
    const uint8_t text[] = {0xC2, 'e'};
    EXPECT_EQ(DvbTextToUtf8(text, 2), "\u00C2e") << "8859-9 until set";
    epgorn::SetDefaultTextTable(kIso6937);
    EXPECT_EQ(DvbTextToUtf8(text, 2), "\u00E9");
    epgorn::SetDefaultTextTable(epgorn::kGuideDefaultTextTable);
    EXPECT_EQ(epgorn::DefaultTextTable(), epgorn::kGuideDefaultTextTable);
}

} // namespace
