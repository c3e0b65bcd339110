// Narrow/wide conversion: byte-for-unit, never past the given size, always
// terminated, and "fitted" reported truthfully.
#include "utilon/wide_strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Buffers are prefilled with this value so that any write beyond the allowed size shows up as a
// changed unit.
constexpr char16_t kGuard = 0xBEEF;

// The destination size is in bytes, so it holds size/2 units including the terminator. For
// example, 7 bytes gives 3 units, which is "ab" plus the terminator, and fitted is false. A null
// source still yields an empty string but reports false.
TEST(NarrowToWide, WidensBytesWithinTheByteSize) {
    struct Case {
        const char* source;
        std::size_t destinationBytes;
        std::u16string expected;
        bool fitted;
    };
    const Case cases[] = {
        {"abc", 8, u"abc", true},
        {"abc", 9, u"abc", true}, // an odd byte is not a character
        {"abc", 7, u"ab", false},
        {"abc", 6, u"ab", false},
        {"abc", 2, u"", false},
        {"", 2, u"", true},
        // Bytes are unsigned: no sign extension into 0xFFxx.
        {"\xE9\x80\xFF", 8, u"\u00E9\u0080\u00FF", true},
        {nullptr, 8, u"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.source ? c.source : "(null)") << " into " << c.destinationBytes);
        // Both conversions run on every case. Only the reporting one is checked for fitted.
        for (bool reportsFit : {false, true}) {
            std::vector<char16_t> buffer(16, kGuard);
            bool fitted = false;
            if (reportsFit) {
                fitted = UtlCStrToWStr(buffer.data(), c.destinationBytes, c.source);
                EXPECT_EQ(fitted, c.fitted);
            } else {
                UtlCStr2WStr(buffer.data(), c.destinationBytes, c.source);
            }
            EXPECT_EQ(std::u16string(buffer.data()), c.expected);
            // Guards are checked from size/2 onward. For example, 9 bytes allows units 0–3, so
            // index 4 must still hold kGuard.
            for (std::size_t i = c.destinationBytes / 2; i < buffer.size(); ++i)
                ASSERT_EQ(buffer[i], kGuard) << "written past the size at " << i;
        }
    }
}

TEST(NarrowToWide, TooSmallForATerminatorWritesNothing) {
    // With 0 or 1 bytes there is no room for even one unit, so not even a terminator may be
    // written.
    for (std::size_t bytes : {0, 1}) {
        char16_t buffer[2] = {kGuard, kGuard};
        EXPECT_FALSE(UtlCStrToWStr(buffer, bytes, "abc"));
        UtlCStr2WStr(buffer, bytes, "abc");
        EXPECT_EQ(buffer[0], kGuard);
    }
    // A null destination must be refused, not written.
    EXPECT_FALSE(UtlCStrToWStr(nullptr, 8, "abc"));
    UtlCStr2WStr(nullptr, 8, "abc");
}

// The destination size counts chars including the terminator. Each unit keeps only its low byte,
// so U+0141 and U+2041 both become 0x41, 'A'.
TEST(WideToNarrow, KeepsTheLowByteWithinTheCharacterSize) {
    struct Case {
        std::u16string source;
        std::size_t destinationChars;
        std::string expected;
        bool fitted;
    };
    const Case cases[] = {
        {u"abc", 4, "abc", true},
        {u"abc", 3, "ab", false},
        {u"abc", 1, "", false},
        {u"", 1, "", true},
        {u"\u00E9\u0141\u2041", 4, "\xE9" "AA", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destinationChars);
        std::vector<char> buffer(16, '#');
        EXPECT_EQ(UtlWStrToCStr(buffer.data(), c.destinationChars, c.source.c_str()), c.fitted);
        EXPECT_EQ(std::string(buffer.data()), c.expected);
        for (std::size_t i = c.destinationChars; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], '#') << "written past the size at " << i;
    }
}

TEST(WideToNarrow, NullAndZeroSizeAreRefused) {
    char buffer[4] = "xyz";
    EXPECT_FALSE(UtlWStrToCStr(buffer, 0, u"abc"));
    EXPECT_STREQ(buffer, "xyz");
    // A null source still terminates the buffer, leaving it empty, but reports false.
    EXPECT_FALSE(UtlWStrToCStr(buffer, sizeof buffer, nullptr));
    EXPECT_STREQ(buffer, "");
    EXPECT_FALSE(UtlWStrToCStr(nullptr, 4, u"abc"));
}

TEST(WideStrings, EveryByteSurvivesARoundTrip) {
    std::string all;
    // Bytes 1 to 255 are used; 0 is left out because it would end the string.
    for (int byte = 1; byte < 256; ++byte) all += static_cast<char>(byte);
    std::vector<char16_t> wide(all.size() + 1);
    // The wide buffer holds all.size() units plus a terminator, passed as a size in bytes.
    ASSERT_TRUE(UtlCStrToWStr(wide.data(), wide.size() * 2, all.c_str()));
    EXPECT_EQ(UtlWStrLen(wide.data()), all.size());
    std::vector<char> narrow(all.size() + 1);
    ASSERT_TRUE(UtlWStrToCStr(narrow.data(), narrow.size(), wide.data()));
    EXPECT_EQ(std::string(narrow.data()), all);
}

TEST(WideStrings, LengthsInCharactersAndBytes) {
    EXPECT_EQ(UtlWStrLen(u"abc"), 3u);
    EXPECT_EQ(UtlWStrLenBytes(u"abc"), 6u);
    EXPECT_EQ(UtlWStrLen(u""), 0u);
    EXPECT_EQ(UtlWStrLenBytes(u""), 0u);
    // A null pointer counts as length 0, in both characters and bytes.
    EXPECT_EQ(UtlWStrLen(nullptr), 0u);
    EXPECT_EQ(UtlWStrLenBytes(nullptr), 0u);
}

} // namespace
