#include "utilon/text_match.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WildcardCompare, MatchesAsStoredFiltersExpect) {
    struct Case {
        const char* text;
        const char* pattern;
        bool matches;
    };
    const Case cases[] = {
        {"abc", "a?c", true},
        {"abc", "a*x", true}, // what follows "*" is never looked at
        {"ab", "abc", false},
        {"abc", "abc*", false}, // "*" needs at least one character
        {"abcd", "abc*", true},
        {"abc", "abc", true},
        {"abc", "ab", false},
        {"abc", "ABC", false},
        {"abc", "???", true},
        {"abc", "??", false},
        {"ab", "???", false},
        {"abc", "*", true},
        {"", "*", false},
        {"", "?", false},
        {"", "", true},
        {"a", "", false},
        {"a?c", "a?c", true},
        {nullptr, "*", false},
        {nullptr, "", false},
        {"abc", nullptr, true},
        {"", nullptr, true},
        {nullptr, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.text ? c.text : "(null)") << " vs " << (c.pattern ? c.pattern : "(null)"));
        EXPECT_EQ(WildcardCompare(c.text, c.pattern), c.matches);
    }
}

TEST(UtlRevStrStr, FindsTheLastOccurrence) {
    struct Case {
        const char* text;
        const char* pattern;
        int offset; // -1: not found
    };
    const Case cases[] = {
        {"abcabc", "bc", 4},
        {"aaa", "aa", 1},
        {"/rec/Movie.TSP.TSP", ".TSP", 14},
        {"abc", "abc", 0},
        {"abc", "abcd", -1},
        {"abc", "x", -1},
        {"abc", "", -1},
        {"", "a", -1},
        {nullptr, "a", -1},
        {"abc", nullptr, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.text ? c.text : "(null)") << " / " << (c.pattern ? c.pattern : "(null)"));
        const char* found = UtlRevStrStr(c.text, c.pattern);
        if (c.offset < 0) {
            EXPECT_EQ(found, nullptr);
        } else {
            EXPECT_EQ(found, c.text + c.offset);
        }
    }
}

TEST(UtlRevStrStr, MutableTextCanBeCutAtTheMatch) {
    std::string path = "/rec/Movie_001.TSP_001.TSP";
    char* found = UtlRevStrStr(path.data(), "_001");
    ASSERT_NE(found, nullptr);
    *found = '\0';
    EXPECT_STREQ(path.c_str(), "/rec/Movie_001.TSP");
}

} // namespace
