/*
 * Checks the naming rules and the MovieList operations. The naming tests pass explicit limits and
 * compare whole strings. The MovieList tests give each test a fresh folder under the gtest
 * temporary directory and scan it through korvex's NxDvrCheckMovie. This shows which files the
 * kernel takes as recordings.
 */
#include "telvana/recordings/movie_list.h"
#include "telvana/recordings/recording_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace telvana::recordings {
namespace {

TEST(RecordingNames, EveryUnsafeByteOfTheWholeNameBecomesAnUnderscore) {
    struct Case {
        std::string name, safe;
    };
    // The colon sits at byte 300, to show that the replacement reaches the end of a long name.
    const std::string longTail = std::string(300, 'a') + ":";
    const Case cases[] = {
        {"News: 24", "News_ 24"},
        {"a\"*/:<>?\\|b", "a_________b"},
        {"..", "__"},
        {".", "_"},
        {"../etc/passwd", "___etc_passwd"},
        {"tab\there\x7F", "tab_here_"},
        {"", "_"},
        // Past the first 256 bytes too (the cut comes after the scan).
        {std::string(250, 'x') + "/..", std::string(250, 'x') + "_.."},
    };
    // A limit of 1000 keeps the cut out of the way, so only the replacement rules are tested here.
    for (const Case& c : cases) EXPECT_EQ(SanitizeFileName(c.name, 1000), c.safe) << c.name;
    EXPECT_EQ(SanitizeFileName(longTail, 1000).back(), '_');
}

TEST(RecordingNames, CutsNeverSplitAUtf8Character) {
    const std::string e = "\xC3\xA9";        // two bytes
    const std::string euro = "\xE2\x82\xAC"; // three bytes
    EXPECT_EQ(CutUtf8("ab" + e, 3), "ab");
    EXPECT_EQ(CutUtf8("ab" + e, 4), "ab" + e);
    // Bytes 5 and 4 are continuation bytes of the second euro sign, so the cut backs off to 3 and
    // keeps just the first.
    EXPECT_EQ(CutUtf8(euro + euro, 5), euro);
    EXPECT_EQ(CutUtf8("abc", 10), "abc");
    std::string title;
    while (title.size() < 600) title += e + "/..";
    const std::string safe = SanitizeFileName(title);
    EXPECT_LE(safe.size(), kMaxRecordingNameBytes);
    EXPECT_EQ(safe.find('/'), std::string::npos);
    EXPECT_NE(static_cast<unsigned char>(safe.back()), 0xC3);
}

TEST(RecordingNames, PathsKeepWithinTheListFieldWhateverTheFolder) {
    EXPECT_EQ(RecordingPath("/rec/", "a:b"), "/rec/a_b");
    EXPECT_EQ(RecordingPath("/rec", "a"), "/rec/a");
    const std::string deep = "/" + std::string(200, 'd');
    // The base "/" + 200 d + "/" is 202 bytes and leaves 255 - 202 = 53, so the 100-byte name is
    // cut to 53 and the path is exactly 255 bytes.
    const std::string path = RecordingPath(deep, std::string(100, 'n'));
    EXPECT_EQ(path.size(), kMaxRecordingPathBytes);
    EXPECT_TRUE(RecordingPath("/" + std::string(300, 'd'), "n").empty()) << "no room for any name";
}

TEST(RecordingNames, NamesCarryTheChannelAndTheLocalTime) {
    const _NXDVRSYSTEMTIME now{2026, 3, 0, 4, 5, 6, 7, 89};
    const _NXDVRSYSTEMTIME start{2026, 3, 0, 4, 20, 15, 0, 0};
    EXPECT_EQ(RecordingName("ZDF", now), "ZDF_2026-03-04_05_06_07_0089");
    EXPECT_EQ(TimeShiftName("ZDF", now), "TimeShift_ZDF_2026-03-04_05_06_07_0089");
    // The timer name takes hour and minute from start but second and milliseconds from now; the
    // third initialiser appears in none of the texts.
    EXPECT_EQ(TimerRecordingName("ZDF", start, now, "News"), "ZDF_2026-03-04_20_15_07_0089_News");
}

class MovieListTest : public ::testing::Test {
protected:
    MovieListTest() {
        // One folder per test name, emptied first, so files from an earlier run or another test
        // cannot show up in a scan.
        folder = std::filesystem::path(::testing::TempDir()) / (std::string("movie_list_test_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void Touch(const std::string& name) { std::ofstream((folder / name).string()) << "x"; }
    std::filesystem::path folder;
    MovieList list{};
    CheckMovie check = [](const char* file, char* name, uint32_t nameSize, char* path, uint32_t pathSize,
                          uint32_t* kind, int* flag) {
        return NxDvrCheckMovie(file, name, nameSize, path, pathSize, kind, flag);
    };
};

TEST_F(MovieListTest, AScanListsRecordingsButNotTheirTilesOrOtherFiles) {
    for (const char* name : {"A.TS", "A.TS-1", "A.TS-2", "B.TSP", "C-##01.MP2", "readme.txt"}) Touch(name);
    // A folder with a recording's name; the scan skips it because it is no regular file.
    std::filesystem::create_directories(folder / "D.TS");
    ScanRecordingsFolder(folder.string(), list, check);
    std::vector<std::string> names;
    for (int i = 0; i < list.count; ++i) names.emplace_back(list.names[i]);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C-##01"}));
    for (int i = 0; i < list.count; ++i)
        EXPECT_EQ(std::string(list.paths[i]), (folder / list.names[i]).string());
}

TEST_F(MovieListTest, AScanStopsAtTheLimitAndRemovalMovesLaterEntriesUp) {
    for (int i = 0; i < kMaxMovies + 5; ++i) Touch("R" + std::to_string(i) + ".TS");
    ScanRecordingsFolder(folder.string(), list, check);
    EXPECT_EQ(list.count, kMaxMovies);
    EXPECT_FALSE(AppendMovie(list, "late", "/x/late", 1, 1)) << "a full list takes no more";

    const std::string third = list.names[2];
    // Removing index 1 leaves 127 entries, so a current index of 127 is pulled back to 126.
    list.currentIndex = kMaxMovies - 1;
    ASSERT_TRUE(RemoveMovie(list, 1));
    EXPECT_EQ(list.count, kMaxMovies - 1);
    EXPECT_EQ(std::string(list.names[1]), third);
    EXPECT_LT(list.currentIndex, list.count);
    EXPECT_FALSE(RemoveMovie(list, list.count));
    EXPECT_TRUE(AppendMovie(list, "late", "/x/late", 1, 1));
    EXPECT_EQ(list.currentIndex, list.count - 1) << "the new entry is current";
}

} // namespace
} // namespace telvana::recordings
