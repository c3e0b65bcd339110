// Path text: splitting, joining, extensions and file-name cleaning. Outputs
// are checked for never being cut silently: a part that does not fit is empty.
#include "utilon/paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Split {
    bool ok = false;
    std::string directory, name, extension;
};

Split split(const char* path, std::size_t directorySize = UTL_MAX_PATH, std::size_t nameSize = UTL_MAX_PATH,
            std::size_t extensionSize = UTL_MAX_PATH) {
    // Buffers start dirty so that a part left unwritten shows.
    std::vector<char> directory(directorySize + 1, '#'), name(nameSize + 1, '#'), extension(extensionSize + 1, '#');
    Split result;
    result.ok = UtlSplitPath(path, directory.data(), directorySize, name.data(), nameSize, extension.data(),
                             extensionSize);
    EXPECT_EQ(directory[directorySize], '#') << "directory written past its size";
    EXPECT_EQ(name[nameSize], '#') << "name written past its size";
    EXPECT_EQ(extension[extensionSize], '#') << "extension written past its size";
    result.directory = directorySize ? directory.data() : "";
    result.name = nameSize ? name.data() : "";
    result.extension = extensionSize ? extension.data() : "";
    return result;
}

struct SplitCase {
    const char* path;
    bool ok;
    const char* directory;
    const char* name;
    const char* extension;
};

TEST(UtlSplitPath, SplitsIntoDirectoryNameAndExtension) {
    const SplitCase cases[] = {
        {"/rec/Movie.TSP", true, "rec", "Movie", "TSP"},
        {"/Movie.TSP", true, "", "Movie", "TSP"},
        {"/home/user/Videos/Show.2005.TSP", true, "home/user/Videos", "Show.2005", "TSP"},
        {"/a.b/c", true, "a.b", "c", ""},
        {"/rec//Movie.TSP", true, "rec", "Movie", "TSP"},
        {"/rec/.profile", true, "rec", ".profile", ""},
        {"/rec/Movie.", true, "rec", "Movie", ""},
        {"/rec/", false, "rec", "", ""},
        {"/rec/.TSP", true, "rec", ".TSP", ""},
        {"/", false, "", "", ""},
        // Relative paths are split but refused: a recording path is always absolute.
        {"rec/Movie.TSP", false, "rec", "Movie", "TSP"},
        {"Movie.TSP", false, "", "Movie", "TSP"},
        {"", false, "", "", ""},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.path);
        const Split got = split(c.path);
        EXPECT_EQ(got.ok, c.ok);
        EXPECT_EQ(got.directory, c.directory);
        EXPECT_EQ(got.name, c.name);
        EXPECT_EQ(got.extension, c.extension);
    }
}

TEST(UtlSplitPath, RefusesPathsOfTheBufferSizeOrLonger) {
    const std::string longest = "/" + std::string(UTL_MAX_PATH - 6, 'd') + "/n.e"; // 515 characters
    ASSERT_EQ(longest.size(), UTL_MAX_PATH - 1);
    const Split fits = split(longest.c_str());
    EXPECT_TRUE(fits.ok);
    EXPECT_EQ(fits.directory.size(), UTL_MAX_PATH - 6);

    const std::string tooLong = "/d" + longest.substr(1);
    const Split refused = split(tooLong.c_str());
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.directory, "");
    EXPECT_EQ(refused.name, "");
    EXPECT_EQ(refused.extension, "");
}

// Each part in turn gets a buffer one too small and then just big enough: the
// small one is left empty (never cut) while the other parts are still filled.
TEST(UtlSplitPath, APartThatDoesNotFitIsEmptyAndFails) {
    const char* path = "/rec/tv/Movie.TSP";
    struct Sizes {
        std::size_t directory, name, extension;
    };
    const Sizes exact{7, 6, 4};
    const Sizes cases[] = {{6, 6, 4}, {7, 5, 4}, {7, 6, 3}, {0, 6, 4}, {7, 0, 4}, {7, 6, 0}};
    const Split fitting = split(path, exact.directory, exact.name, exact.extension);
    EXPECT_TRUE(fitting.ok);
    EXPECT_EQ(fitting.directory, "rec/tv");
    for (const Sizes& s : cases) {
        SCOPED_TRACE(::testing::Message() << s.directory << "/" << s.name << "/" << s.extension);
        const Split got = split(path, s.directory, s.name, s.extension);
        EXPECT_FALSE(got.ok);
        EXPECT_EQ(got.directory, s.directory == exact.directory ? "rec/tv" : "");
        EXPECT_EQ(got.name, s.name == exact.name ? "Movie" : "");
        EXPECT_EQ(got.extension, s.extension == exact.extension ? "TSP" : "");
    }
}

TEST(UtlSplitPath, NullPathOrBuffersFailWithoutCrashing) {
    char directory[8] = "x", name[8] = "x", extension[8] = "x";
    EXPECT_FALSE(UtlSplitPath(nullptr, directory, sizeof directory, name, sizeof name, extension, sizeof extension));
    EXPECT_STREQ(directory, "");
    EXPECT_STREQ(name, "");
    EXPECT_STREQ(extension, "");
    EXPECT_FALSE(UtlSplitPath("/rec/Movie.TSP", nullptr, 8, name, sizeof name, extension, sizeof extension));
    EXPECT_STREQ(name, "Movie");
    EXPECT_FALSE(UtlSplitPath("/rec/Movie.TSP", directory, sizeof directory, nullptr, 8, extension, sizeof extension));
    EXPECT_FALSE(UtlSplitPath("/rec/Movie.TSP", directory, sizeof directory, name, sizeof name, nullptr, 0));
}

struct MakeCase {
    const char* directory;
    const char* name;
    const char* extension;
    const char* path; // nullptr: refused
};

TEST(UtlMakePath, JoinsThePartsLeavingOutEmptyOnes) {
    const MakeCase cases[] = {
        {"rec", "Movie", "TSP", "/rec/Movie.TSP"},
        {"", "Movie", "TSP", "/Movie.TSP"},
        {nullptr, "Movie", "TSP", "/Movie.TSP"},
        {"rec", "Movie", "", "/rec/Movie"},
        {"rec", "Movie", nullptr, "/rec/Movie"},
        {"/home/user/", "Movie", "TSP", "/home/user/Movie.TSP"},
        {"/", "Movie", "TSP", "/Movie.TSP"},
        {"rec", "", "TSP", nullptr},
        {"rec", nullptr, "TSP", nullptr},
    };
    for (const MakeCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.directory ? c.directory : "(null)") << " | "
                                          << (c.name ? c.name : "(null)") << " | "
                                          << (c.extension ? c.extension : "(null)"));
        char out[64];
        std::memset(out, '#', sizeof out);
        const bool ok = UtlMakePath(out, sizeof out, c.directory, c.name, c.extension);
        EXPECT_EQ(ok, c.path != nullptr);
        EXPECT_STREQ(out, c.path ? c.path : "");
        // Zero-filled first: nothing of the old contents survives.
        for (std::size_t i = std::strlen(out); i < sizeof out; ++i) ASSERT_EQ(out[i], '\0') << "byte " << i;
    }
}

TEST(UtlMakePath, RebuildsWhatUtlSplitPathTookApart) {
    for (const char* path : {"/rec/Movie.TSP", "/Movie.TSP", "/home/user/Videos/Show.2005.TSP", "/a.b/c",
                             "/rec/.profile"}) {
        SCOPED_TRACE(path);
        char directory[UTL_MAX_PATH], name[UTL_MAX_PATH], extension[UTL_MAX_PATH], rebuilt[UTL_MAX_PATH];
        ASSERT_TRUE(UtlSplitPath(path, directory, sizeof directory, name, sizeof name, extension, sizeof extension));
        ASSERT_TRUE(UtlMakePath(rebuilt, sizeof rebuilt, directory, name, extension));
        EXPECT_STREQ(rebuilt, path);
    }
}

TEST(UtlMakePath, AResultThatDoesNotFitLeavesTheBufferEmpty) {
    const std::string expected = "/rec/Movie.TSP";
    std::vector<char> out(expected.size() + 2, '#');
    EXPECT_FALSE(UtlMakePath(out.data(), expected.size(), "rec", "Movie", "TSP"));
    EXPECT_EQ(std::string(out.data()), "");
    EXPECT_EQ(out[expected.size()], '#') << "written past the given size";
    EXPECT_TRUE(UtlMakePath(out.data(), expected.size() + 1, "rec", "Movie", "TSP"));
    EXPECT_EQ(std::string(out.data()), expected);
    EXPECT_FALSE(UtlMakePath(out.data(), 0, "rec", "Movie", "TSP"));
    EXPECT_FALSE(UtlMakePath(nullptr, 64, "rec", "Movie", "TSP"));
}

TEST(UtlPathExt, AppendsOnlyWhenTheWholeResultFits) {
    char out[16];
    EXPECT_TRUE(UtlPathExt(out, sizeof out, "/rec/Movie", ".TSP"));
    EXPECT_STREQ(out, "/rec/Movie.TSP");
    EXPECT_TRUE(UtlPathExt(out, sizeof out, "/rec/Movie.TSP", "X")); // 15 characters: the last that fits
    EXPECT_STREQ(out, "/rec/Movie.TSPX");
    EXPECT_FALSE(UtlPathExt(out, sizeof out, "/rec/Movie.TSP", "XY"));
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(UtlPathExt(out, sizeof out, "/a-much-longer-path-than-fits", ""));
    EXPECT_STREQ(out, "");
}

TEST(UtlPathExt, AppendsInPlaceWhenOutputIsTheBase) {
    char path[UTL_MAX_PATH] = "/rec/Movie";
    EXPECT_TRUE(UtlPathExt(path, sizeof path, path, ".TSP"));
    EXPECT_STREQ(path, "/rec/Movie.TSP");
    char doubled[16] = "abc";
    EXPECT_TRUE(UtlPathExt(doubled, sizeof doubled, doubled, doubled));
    EXPECT_STREQ(doubled, "abcabc");
}

TEST(UtlPathExt, NullArgumentsFail) {
    char out[16] = "x";
    EXPECT_FALSE(UtlPathExt(out, sizeof out, nullptr, ".TSP"));
    EXPECT_STREQ(out, "");
    std::strcpy(out, "x");
    EXPECT_FALSE(UtlPathExt(out, sizeof out, "/rec/Movie", nullptr));
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(UtlPathExt(nullptr, 16, "/rec/Movie", ".TSP"));
    EXPECT_FALSE(UtlPathExt(out, 0, "/rec/Movie", ".TSP"));
}

TEST(UtlRemoveExtension, CutsOnlyTheExtensionOfTheLastComponent) {
    struct Case {
        const char* path;
        bool removed;
        const char* after;
    };
    const Case cases[] = {
        {"/rec/Movie.TSP", true, "/rec/Movie"},
        {"/rec/Movie.2005.TSP", true, "/rec/Movie.2005"},
        {"Movie.TSP", true, "Movie"},
        {"/rec/Movie.", true, "/rec/Movie"},
        {"/a.b/c", false, "/a.b/c"},
        {"/rec/.profile", false, "/rec/.profile"},
        {"/rec/Movie", false, "/rec/Movie"},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string buffer = c.path;
        EXPECT_EQ(UtlRemoveExtension(buffer.data()), c.removed);
        EXPECT_STREQ(buffer.c_str(), c.after);
    }
    EXPECT_FALSE(UtlRemoveExtension(nullptr));
}

TEST(UtlEnsureValidFileName, ReplacesEveryForbiddenCharacterAndNothingElse) {
    std::string name = "a\"b*c/d:e<f>g?h\\i|j k.TSP";
    UtlEnsureValidFileName(name.data());
    EXPECT_EQ(name, "a_b_c_d_e_f_g_h_i|j k.TSP");
    std::string high = "Caf\xC3\xA9: News";
    UtlEnsureValidFileName(high.data());
    EXPECT_EQ(high, "Caf\xC3\xA9_ News");
    UtlEnsureValidFileName(nullptr);
}

} // namespace
