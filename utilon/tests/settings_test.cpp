// The exported settings functions on this process's settings file
// (<TELVANA_HOME>/<program name>.INI), window placement and skin files.
#include "utilon/settings.h"
#include "utilon/home_folder.h"
#include "utilon/ini_file.h"
#include "utilon/tests/own_home_folder.h"

#include "testsupport/test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using telvana::utilon::homeFolder;
using telvana::utilon::IniFile;
using telvana::utilon::programFolder;
using telvana::utilon::programName;
namespace fs = std::filesystem;

// Found by argument lookup, so they live with UtlRect in the global namespace.
static bool operator==(const UtlRect& a, const UtlRect& b) {
    // Compares all four edges, so EXPECT_EQ can compare whole rectangles.
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

static std::ostream& operator<<(std::ostream& out, const UtlRect& r) {
    // Prints a rectangle as {left, top, right, bottom}, so failed expectations show readable
    // coordinates.
    return out << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

namespace {

using telvana::testsupport::readFileText;

// Parent folders are created first because skin files go into folders that may not exist yet.
// Binary mode keeps CR, LF and non-ASCII bytes exactly as given.
void writeBytes(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

class SettingsFile : public ::testing::Test {
protected:
    // Every test starts with no settings file and no desktop provider, so nothing carries over
    // from an earlier test.
    void SetUp() override {
        fs::remove(iniPath_);
        UtlSetDesktopProvider(nullptr);
    }
    // The tests install providers that are locals of the test body, so the provider is cleared
    // again once the test ends.
    void TearDown() override { UtlSetDesktopProvider(nullptr); }

    // Puts raw text in the settings file, as a user's editor would.
    void store(const std::string& text) { writeBytes(iniPath_, text); }
    std::string stored() const { return readFileText(iniPath_); }

    // The path the settings functions are expected to use: the home folder, the program name, then
    // ".INI".
    const std::string iniPath_ = homeFolder() + "/" + programName() + ".INI";
};

} // namespace

TEST_F(SettingsFile, LivesInTheHomeFolderUnderTheProgramName) {
    // The file must hold exactly one section and one key, spelled as written. Reading back with
    // "TELVANA" and "skin" then shows that names match regardless of case.
    ASSERT_TRUE(PutIniString("Telvana", "Skin", "blue"));
    EXPECT_EQ(stored(), "[Telvana]\nSkin=blue\n");
    char value[16] = "untouched";
    EXPECT_TRUE(GetIniString("TELVANA", "skin", "default", value, sizeof value));
    EXPECT_STREQ(value, "blue");
}

TEST_F(SettingsFile, StringsAreCutToTheBufferWithoutSplittingCharacters) {
    store("[S]\nLatin=abcdef\nUtf8=a\xC3\xA9z\n");
    char out[8];
    struct Case {
        const char* key;
        std::size_t size;
        const char* expected;
    };
    // Sizes include the terminator: "abcdef" in 4 bytes gives "abc", and in 1 byte gives "". The é
    // in "aéz" takes two bytes, so in 3 bytes only "a" fits; 4 bytes hold "a" plus both bytes of
    // é. A missing key copies the default, which fits in 5.
    for (const Case& c : {Case{"Latin", 4, "abc"}, Case{"Latin", 1, ""}, Case{"Utf8", 3, "a"},
                          Case{"Utf8", 4, "a\xC3\xA9"}, Case{"Missing", 5, "dflt"}, Case{"Missing", 8, "dflt"}}) {
        SCOPED_TRACE(std::string(c.key) + " in " + std::to_string(c.size));
        // The buffer is filled with '#' first, so the check proves the getter writes its own
        // terminator.
        std::memset(out, '#', sizeof out);
        GetIniString("S", c.key, "dflt", out, c.size);
        EXPECT_STREQ(out, c.expected);
    }
    // A null default is accepted when the key exists. For a missing key the call returns false and
    // leaves an empty string.
    EXPECT_TRUE(GetIniString("S", "Latin", nullptr, out, sizeof out));
    EXPECT_FALSE(GetIniString("S", "Missing", nullptr, out, sizeof out));
    EXPECT_STREQ(out, "");
}

TEST_F(SettingsFile, NumbersAreStoredSignedAndReadBackAsTheSameBits) {
    // Values are stored as signed 32-bit decimal: 2147483648 becomes -2147483648 and 4294967295
    // becomes -1. Reading turns the text back into the same 32-bit pattern.
    const std::vector<std::pair<uint32_t, const char*>> cases = {
        {0, "0"}, {2147483647u, "2147483647"}, {2147483648u, "-2147483648"}, {4294967295u, "-1"}};
    for (const auto& [value, text] : cases) {
        ASSERT_TRUE(PutIniUnsignedLong("Numbers", "Value", value));
        EXPECT_EQ(IniFile(iniPath_).get("Numbers", "Value"), text);
        // The true return shows the stored key was read rather than the default 7 being handed
        // back.
        uint32_t read = 7;
        EXPECT_TRUE(GetIniUnsignedLong("Numbers", "Value", 7, &read));
        EXPECT_EQ(read, value);
    }
}

TEST_F(SettingsFile, NumbersAreReadFromTheLeadingDecimalText) {
    // Parsing stops at the first non-digit, so "12abc" gives 12 and "0x1F" gives 0. A leading '+'
    // or '-' is accepted, but a space after the sign is not, and -1 wraps to 4294967295.
    // Surrounding quotes are ignored. With 62 zeros followed by "12", the 63 characters read are
    // the zeros and the "1", giving 1.
    const std::vector<std::pair<std::string, uint32_t>> cases = {
        {"12abc", 12},         {"abc", 77},       {"", 77},           {"-1", 4294967295u},
        {"+7", 7},             {"0x1F", 0},       {"- 3", 77},        {"4294967295", 4294967295u},
        {"\"42\"", 42},
        // Only the first 63 characters count: the "2" at position 64 is cut off.
        {std::string(62, '0') + "12", 1},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        store("[N]\nValue=" + text + "\n");
        uint32_t read = 0;
        // The getter returns true exactly when a number was read. Because no case parses to 77,
        // the default 77 can mark the failures.
        EXPECT_EQ(GetIniUnsignedLong("N", "Value", 77, &read), expected != 77);
        EXPECT_EQ(read, expected);
    }
    uint32_t read = 0;
    // A missing key hands back the default and returns false.
    EXPECT_FALSE(GetIniUnsignedLong("N", "Missing", 77, &read));
    EXPECT_EQ(read, 77u);
}

TEST_F(SettingsFile, OnlyAStoredZeroIsFalse) {
    struct Case {
        const char* stored; // null: key missing
        int defaultValue;
        int expected;
    };
    // Only the exact text "0" reads as false; "no", "false", "00" and even empty text read as
    // true. A missing key takes the default, with 5 normalised to 1.
    for (const Case& c : {Case{"no", 0, 1}, Case{"0", 1, 0}, Case{"", 0, 1}, Case{"00", 0, 1},
                          Case{"false", 0, 1}, Case{nullptr, 0, 0}, Case{nullptr, 5, 1}}) {
        SCOPED_TRACE(c.stored ? c.stored : "(missing)");
        store(c.stored ? std::string("[B]\nFlag=") + c.stored + "\n" : "[B]\n");
        int read = -1;
        GetIniBool("B", "Flag", c.defaultValue, &read);
        EXPECT_EQ(read, c.expected);
    }
    // Any nonzero value is stored as "1", so -3 becomes "1".
    for (const auto& [value, text] : {std::pair{1, "1"}, std::pair{0, "0"}, std::pair{-3, "1"}}) {
        ASSERT_TRUE(PutIniBool("B", "Flag", value));
        EXPECT_EQ(IniFile(iniPath_).get("B", "Flag"), text);
    }
}

TEST_F(SettingsFile, NullArgumentsAreRefusedWithoutTouchingOutputs) {
    // Each putter refuses a null section, key, value or rectangle, and none of these calls may
    // create the file.
    EXPECT_FALSE(PutIniString(nullptr, "k", "v"));
    EXPECT_FALSE(PutIniString("S", nullptr, "v"));
    EXPECT_FALSE(PutIniString("S", "k", nullptr));
    EXPECT_FALSE(PutIniUnsignedLong(nullptr, "k", 1));
    EXPECT_FALSE(PutIniBool("S", nullptr, 1));
    EXPECT_FALSE(PutIniWindowPos("S", nullptr));
    EXPECT_FALSE(fs::exists(iniPath_));

    store("[S]\nk=5\n");
    char text[8] = "keep";
    EXPECT_FALSE(GetIniString(nullptr, "k", "d", text, sizeof text));
    // A zero-size buffer is refused, and the text already in it stays.
    EXPECT_FALSE(GetIniString("S", "k", "d", text, 0));
    EXPECT_STREQ(text, "keep");
    int flag = 9;
    EXPECT_FALSE(GetIniBool("S", nullptr, 1, &flag));
    EXPECT_EQ(flag, 9);
    // The one getter that hands back its default even for a null name.
    uint32_t number = 9;
    EXPECT_FALSE(GetIniUnsignedLong(nullptr, "k", 3, &number));
    EXPECT_EQ(number, 3u);
    // A null output pointer is also refused.
    EXPECT_FALSE(GetIniUnsignedLong("S", "k", 3, nullptr));
    UtlRect rect{1, 2, 3, 4};
    // With a null section the rectangle is left exactly as it was.
    EXPECT_FALSE(GetIniWindowPos(nullptr, nullptr, &rect));
    EXPECT_EQ(rect, (UtlRect{1, 2, 3, 4}));
    EXPECT_FALSE(EnsureWindowVisible(nullptr));
}

TEST_F(SettingsFile, IndexedKeysAppendTheIndexToTheBaseName) {
    ASSERT_TRUE(PutIniUnsignedLongIndexed("Favorites", "Channel", 12, 5));
    ASSERT_TRUE(PutIniStringIndexed("Favorites", "Name", -1, "BBC"));
    ASSERT_TRUE(PutIniBoolIndexed("Favorites", "Locked", 0, 0));
    // The index is appended in decimal straight after the base name, a minus sign included. Keys
    // appear in the order they were written.
    EXPECT_EQ(stored(), "[Favorites]\nChannel12=5\nName-1=BBC\nLocked0=0\n");

    uint32_t number = 0;
    // Section and base name also match regardless of case when indexed.
    EXPECT_TRUE(GetIniUnsignedLongIndexed("favorites", "channel", 12, 0, &number));
    EXPECT_EQ(number, 5u);
    char name[8];
    EXPECT_TRUE(GetIniStringIndexed("Favorites", "Name", -1, "", name, sizeof name));
    EXPECT_STREQ(name, "BBC");
    int flag = 1;
    EXPECT_TRUE(GetIniBoolIndexed("Favorites", "Locked", 0, 1, &flag));
    EXPECT_EQ(flag, 0);

    char key[256];
    // UTL_MAX_INDEXED_BASE is the longest base that is accepted. One more character fails and
    // leaves the key empty.
    const std::string longest(UTL_MAX_INDEXED_BASE, 'k');
    EXPECT_TRUE(BuildIniIndexedKey(longest.c_str(), 7, key, sizeof key));
    EXPECT_EQ(std::string(key), longest + "7");
    const std::string tooLong(UTL_MAX_INDEXED_BASE + 1, 'k');
    EXPECT_FALSE(BuildIniIndexedKey(tooLong.c_str(), 7, key, sizeof key));
    EXPECT_STREQ(key, "");
    // The size check counts the terminator: "Channel123" is 10 characters and needs 11 bytes.
    EXPECT_FALSE(BuildIniIndexedKey("Channel", 123, key, 10)); // "Channel123" needs 11
    EXPECT_STREQ(key, "");

    // A too-long base name gives the empty key, which nothing stores.
    const std::string before = stored();
    // The write is refused and the file is left byte for byte as before.
    EXPECT_FALSE(PutIniUnsignedLongIndexed("Favorites", tooLong.c_str(), 1, 1));
    EXPECT_EQ(stored(), before);
    number = 0;
    // The getter reports false but still hands back its default 44.
    EXPECT_FALSE(GetIniUnsignedLongIndexed("Favorites", tooLong.c_str(), 1, 44, &number));
    EXPECT_EQ(number, 44u);
}

TEST_F(SettingsFile, ReadOnlyFileStillTakesUpdates) {
    store("[S]\nk=1\n");
    // The file is made read-only first. The test then expects the put to succeed, the content to
    // change, and the owner write bit to be set afterwards.
    ASSERT_EQ(::chmod(iniPath_.c_str(), 0444), 0);
    EXPECT_TRUE(PutIniString("S", "k", "2"));
    EXPECT_EQ(stored(), "[S]\nk=2\n");
    struct stat status {};
    ASSERT_EQ(::stat(iniPath_.c_str(), &status), 0);
    EXPECT_TRUE(status.st_mode & S_IWUSR);
}

// ---- window placement -------------------------------------------------------

namespace {

// Two monitors side by side; the first has a 40-pixel panel at its bottom.
const UtlMonitor kMonitors[] = {
    {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}},
    {{1920, 0, 3200, 1024}, {1920, 0, 3200, 1024}},
};

// The lambdas capture nothing, so they convert to plain function pointers; the void* context is
// unused. The desktop rectangle is the union of both monitors.
UtlDesktopProvider twoMonitors() {
    UtlDesktopProvider provider{};
    provider.desktopRect = [](void*, UtlRect* out) {
        *out = UtlRect{0, 0, 3200, 1080};
        return true;
    };
    provider.monitors = [](void*, UtlMonitor* out, std::size_t capacity) {
        const std::size_t count = std::size(kMonitors);
        // At most capacity entries are copied, but the full count is returned, so a caller can
        // tell its array was too small.
        for (std::size_t i = 0; i < count && i < capacity; ++i) out[i] = kMonitors[i];
        return count;
    };
    return provider;
}

// The name appears in SCOPED_TRACE; in is passed to EnsureWindowVisible and must come back as
// expected.
struct PlacementCase {
    const char* name;
    UtlRect in;
    UtlRect expected;
};

} // namespace

TEST_F(SettingsFile, WindowsAreMovedOntoTheirMonitor) {
    const UtlDesktopProvider provider = twoMonitors();
    UtlSetDesktopProvider(&provider);
    // Worked cases: a window at -800 moves right to start at 0. One reaching 1200 moves up 300 so
    // its bottom meets the work area's 1040. One ending at 3400 moves left 200. One wider than its
    // monitor is clipped to 0..1920. One starting at 1900 lies mostly on the second monitor and
    // moves so its left edge is 1920.
    const std::vector<PlacementCase> cases = {
        {"inside the first monitor", {100, 100, 600, 400}, {100, 100, 600, 400}},
        {"entirely left of the screen", {-800, 100, -300, 400}, {0, 100, 500, 400}},
        {"under the panel", {100, 900, 600, 1200}, {100, 740, 600, 1040}},
        {"past the second monitor's right", {3000, 100, 3400, 300}, {2800, 100, 3200, 300}},
        {"above the top", {100, -50, 300, 50}, {100, 0, 300, 100}},
        {"wider than its monitor is clipped", {-100, 0, 2100, 500}, {0, 0, 1920, 500}},
        {"mostly on the second monitor", {1900, 100, 2300, 400}, {1920, 100, 2320, 400}},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        UtlRect rect = c.in;
        // EnsureWindowVisible returns true only when it changed the rectangle.
        EXPECT_EQ(EnsureWindowVisible(&rect), !(c.in == c.expected));
        EXPECT_EQ(rect, c.expected);
    }
}

TEST_F(SettingsFile, WithoutAProviderTheSmallFallbackDesktopIsUsed) {
    UtlRect desktop{1, 1, 1, 1};
    // Without a provider, GetDesktopRect fails and leaves its output alone. EnsureWindowVisible
    // still works, against a fallback desktop.
    EXPECT_FALSE(GetDesktopRect(&desktop));
    EXPECT_EQ(desktop, (UtlRect{1, 1, 1, 1}));

    UtlRect rect{300, 200, 500, 400};
    // A fallback desktop of 384 x 288 explains the result: the right edge 500 moves to 384 (left
    // by 116) and the bottom 400 to 288 (up by 112).
    EXPECT_TRUE(EnsureWindowVisible(&rect));
    EXPECT_EQ(rect, (UtlRect{184, 88, 384, 288}));

    // Values from a damaged file must not overflow while being moved.
    rect = UtlRect{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
    // Extreme edges are clipped to the whole fallback desktop rather than shifted.
    EXPECT_TRUE(EnsureWindowVisible(&rect));
    EXPECT_EQ(rect, (UtlRect{0, 0, 384, 288}));
    rect = UtlRect{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    // An inverted rectangle only has to be handled; its result is not checked.
    EnsureWindowVisible(&rect);

    // The default window is 480 x 320 centred, cut to the desktop.
    ASSERT_TRUE(GetIniWindowPos("Viewer", nullptr, &rect));
    // The 480 x 320 default does not fit the 384 x 288 fallback, so it becomes the whole desktop.
    EXPECT_EQ(rect, (UtlRect{0, 0, 384, 288}));
}

TEST_F(SettingsFile, WindowPositionsRoundTripAndAreKeptVisible) {
    const UtlDesktopProvider provider = twoMonitors();
    UtlSetDesktopProvider(&provider);

    UtlRect rect{};
    ASSERT_TRUE(GetIniWindowPos("Viewer", nullptr, &rect));
    // Centred on the desktop {0,0,3200,1080}: 1600 - 240 = 1360 and 540 - 160 = 380. That lies
    // inside the first monitor's work area, so nothing moves.
    EXPECT_EQ(rect, (UtlRect{1360, 380, 1840, 700}));

    const UtlRect fallback{10, 20, 330, 260};
    ASSERT_TRUE(GetIniWindowPos("Viewer", &fallback, &rect));
    // With nothing stored, a given fallback is returned unchanged.
    EXPECT_EQ(rect, fallback);

    const UtlRect saved{2000, 50, 2400, 350};
    ASSERT_TRUE(PutIniWindowPos("Viewer", &saved));
    ASSERT_TRUE(GetIniWindowPos("Viewer", &fallback, &rect));
    EXPECT_EQ(rect, saved);

    const UtlRect offScreen{-900, 50, -400, 350};
    ASSERT_TRUE(PutIniWindowPos("Panel", &offScreen));
    // The stored text keeps -900; only reading moves the window, here right by 900 to 0..500.
    EXPECT_EQ(IniFile(iniPath_).get("Panel", "rwnd.left"), "-900");
    ASSERT_TRUE(GetIniWindowPos("Panel", nullptr, &rect));
    EXPECT_EQ(rect, (UtlRect{0, 50, 500, 350}));

    // Keys that are missing or not numbers fall back one by one.
    store("[Part]\nrwnd.left=100\nrwnd.top=junk\n");
    ASSERT_TRUE(GetIniWindowPos("Part", &fallback, &rect));
    // left is read as 100; the unparsable top falls back to 20; the missing right and bottom take
    // 330 and 260.
    EXPECT_EQ(rect, (UtlRect{100, 20, 330, 260}));
}

// ---- skins ------------------------------------------------------------------

class SkinFile : public SettingsFile {
protected:
    void TearDown() override {
        // Errors are ignored so cleanup never fails a test. Removing Skinz fails harmlessly while
        // other skins are still in it.
        std::error_code ignored;
        for (const std::string& folder : cleanUp_) {
            fs::remove_all(folder, ignored);
            fs::remove(fs::path(folder).parent_path(), ignored); // Skinz, once empty
        }
        SettingsFile::TearDown();
    }
    // A skin.ini in `root`/Skinz/`skin`, removed after the test.
    std::string makeSkin(const std::string& root, const std::string& skin, const std::string& text) {
        const std::string folder = root + "/Skinz/" + skin;
        // The folder is recorded before writing, so TearDown removes whatever was created.
        cleanUp_.push_back(folder);
        writeBytes(folder + "/skin.ini", text);
        return folder + "/skin.ini";
    }
    // Unique per process: several test processes share the program folder.
    const std::string skinName_ = "settings-test-" + std::to_string(::getpid());
    // Skin folders created through makeSkin, removed in TearDown.
    std::vector<std::string> cleanUp_;
};

TEST_F(SkinFile, ColoursKeepTheDefaultForPartsThatDoNotParse) {
    ASSERT_TRUE(PutIniString("Telvana", "Skin", skinName_.c_str()));
    makeSkin(homeFolder(), skinName_,
             "[Colors]\nText=255,128\nBack=010,020,030\nBad=abc\nSpaced= 1, 2,3\nSpaceBeforeComma=7 ,8,9\n");
    struct Case {
        const char* key;
        uint32_t defaultColour;
        uint32_t expected;
    };
    // Colours come back as 0xBBGGRR. "010,020,030" gives 0x1E140A. "255,128" sets red and green,
    // and blue keeps the default's 0, giving 0x0080FF. "abc" keeps the whole default. Spaces
    // before numbers are skipped, but "7 ," ends the parse after red, so green and blue take the
    // default's 0: 0x000007.
    for (const Case& c : {Case{"Text", 0x0000FF, 0x0080FF}, Case{"Back", 0, 0x1E140A},
                          Case{"Bad", 0x123456, 0x123456}, Case{"Missing", 0xABCDEF, 0xABCDEF},
                          Case{"Spaced", 0, 0x030201}, Case{"SpaceBeforeComma", 0x0000FF, 0x000007}}) {
        SCOPED_TRACE(c.key);
        uint32_t colour = 0xDEADBEEF;
        // The lowercase section name also matches [Colors].
        GetSkinIniRGB("colors", c.key, c.defaultColour, &colour);
        EXPECT_EQ(colour, c.expected);
    }
    char text[32];
    // The string getter returns the stored text as it is, without parsing it.
    EXPECT_TRUE(GetSkinIniString("Colors", "Text", "", text, sizeof text));
    EXPECT_STREQ(text, "255,128");
}

TEST_F(SkinFile, ShippedSkinComesBeforeTheHomeFolderCopy) {
    ASSERT_TRUE(PutIniString("Telvana", "Skin", skinName_.c_str()));
    const std::string own = makeSkin(homeFolder(), skinName_, "[Info]\nFrom=home\n");
    char path[1024];
    // With the skin only in the home folder, its path is returned.
    ASSERT_TRUE(GetSkinIni(path, sizeof path));
    EXPECT_EQ(std::string(path), own);

    const std::string shipped = makeSkin(programFolder(), skinName_, "[Info]\nFrom=program\n");
    ASSERT_TRUE(GetSkinIni(path, sizeof path));
    // Once the program folder has the same skin, that copy wins and its values are read.
    EXPECT_EQ(std::string(path), shipped);
    char from[16];
    EXPECT_TRUE(GetSkinIniString("Info", "From", "", from, sizeof from));
    EXPECT_STREQ(from, "program");

    // A buffer exactly as long as the path has no room for the terminator, so the call fails and
    // leaves an empty string.
    EXPECT_FALSE(GetSkinIni(path, shipped.size()));
    EXPECT_STREQ(path, "");
}

TEST_F(SkinFile, WithoutAChoiceTheDefaultSkinIsNamed) {
    for (const char* stored : {"[Telvana]\n", "[Telvana]\nSkin=\n"}) {
        store(stored);
        char path[1024];
        ASSERT_TRUE(GetSkinIni(path, sizeof path));
        // A missing Skin key and an empty Skin value both name the default skin under the program
        // folder.
        EXPECT_EQ(std::string(path), programFolder() + "/Skinz/default/skin.ini");
    }
}

TEST_F(SkinFile, NamesThatLeaveTheSkinFolderAreRefused) {
    makeSkin(homeFolder(), "x", "[Colors]\nText=001,002,003\n");
    // A skin "x" exists in the home folder and "../Skinz/x" would reach it. Still, every name with
    // "..", a slash, an absolute path or "." is refused: the path comes back empty and the colour
    // keeps its default.
    for (const char* name : {"../Skinz/x", "..", "a/b", "/etc", "."}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(PutIniString("Telvana", "Skin", name));
        char path[1024] = "untouched";
        EXPECT_FALSE(GetSkinIni(path, sizeof path));
        EXPECT_STREQ(path, "");
        uint32_t colour = 0;
        EXPECT_FALSE(GetSkinIniRGB("Colors", "Text", 0x0000FF, &colour));
        EXPECT_EQ(colour, 0x0000FFu);
    }
}
