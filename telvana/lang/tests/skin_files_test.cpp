/*
 * Tests two parts of the language library against a scratch home folder. The skin tests cover
 * where SkinFile looks for a skin's pictures and which paths it refuses. The registration tests
 * cover how RegisterLanguageFileType and UserDataHome place the desktop file-type registration.
 * kHome's initializer sets TELVANA_HOME before any test runs, and each suite deletes that folder
 * when it ends. Skin tests choose the skin through PutIniString and then read SkinFile.
 * Registration tests each get their own data folder inside the home folder.
 */
#include "telvana/lang/file_type_registration.h"
#include "telvana/lang/language.h"

#include "utilon/home_folder.h"
#include "utilon/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace telvana::lang {
namespace {

namespace fs = std::filesystem;

// The home folder is fixed on first use in the process: this binary's own,
// made before any test runs.
const fs::path kHome = [] {
    // The process id keeps two runs of this binary from sharing or deleting each other's home
    // folder.
    const fs::path home = fs::temp_directory_path() / ("telvana_skin_home_" + std::to_string(::getpid()));
    // Clearing first stops leftovers from an earlier run with the same id from making a picture
    // look present.
    fs::remove_all(home);
    fs::create_directories(home);
    ::setenv("TELVANA_HOME", home.c_str(), 1);
    return home;
}();

std::string ReadAll(const fs::path& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

class SkinFiles : public ::testing::Test {
protected:
    static void TearDownTestSuite() { fs::remove_all(kHome); }
};

TEST_F(SkinFiles, PictureOfTheChosenSkinIsFoundInTheHomeFolder) {
    // If the home folder had resolved elsewhere, every expected path below would point at the
    // wrong place.
    ASSERT_EQ(utilon::homeFolder(), kHome.string());
    ASSERT_TRUE(PutIniString("Telvana", "Skin", "Night"));
    fs::create_directories(kHome / "Skinz" / "Night" / "OsdIcons");
    std::ofstream(kHome / "Skinz" / "Night" / "OsdIcons" / "OsdMainBg.bmp") << "BM";

    // Backslash and slash separators in the request both reach the same file in the home folder's
    // copy of the skin.
    EXPECT_EQ(SkinFile("OsdIcons\\OsdMainBg.bmp"), (kHome / "Skinz/Night/OsdIcons/OsdMainBg.bmp").string());
    EXPECT_EQ(SkinFile("OsdIcons/OsdMainBg.bmp"), (kHome / "Skinz/Night/OsdIcons/OsdMainBg.bmp").string());
    EXPECT_EQ(SkinFile("OsdIcons\\Missing.bmp"), utilon::programFolder() + "/Skinz/Night/OsdIcons/Missing.bmp")
        << "a missing picture names the program folder's place, where it draws blank";
}

TEST_F(SkinFiles, PathsLeavingTheSkinFolderAreRefused) {
    ASSERT_TRUE(PutIniString("Telvana", "Skin", "Night"));
    // Each of these either climbs out of the skin folder or names nothing, and gets an empty
    // string instead of a path.
    EXPECT_EQ(SkinFile("..\\..\\telvana.INI"), "");
    EXPECT_EQ(SkinFile("OsdIcons/../../x.bmp"), "");
    EXPECT_EQ(SkinFile(""), "");
    // A skin name that itself climbs out is refused for every picture, even one that exists.
    ASSERT_TRUE(PutIniString("Telvana", "Skin", "../Night"));
    EXPECT_EQ(SkinFile("OsdIcons\\OsdMainBg.bmp"), "");
    // With an empty skin name, the lookup falls back to the "default" skin in the program folder.
    ASSERT_TRUE(PutIniString("Telvana", "Skin", ""));
    EXPECT_EQ(SkinFile("Icons\\Timer_Icon.bmp"), utilon::programFolder() + "/Skinz/default/Icons/Timer_Icon.bmp");
}

class FileTypeRegistration : public ::testing::Test {
protected:
    void SetUp() override {
        // Naming the folder after the running test keeps each test's files apart inside the shared
        // home. Removing it gives each test a fresh start.
        dataHome_ = kHome / ("share_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dataHome_);
    }
    static void TearDownTestSuite() { fs::remove_all(kHome); }
    fs::path MimePackage() const { return dataHome_ / "mime/packages/telvana-language.xml"; }
    fs::path DesktopEntry() const { return dataHome_ / "applications/telvana-language.desktop"; }

    fs::path dataHome_;
};

TEST_F(FileTypeRegistration, FreshDataFolderGetsTheMimeTypeAndItsOpener) {
    EXPECT_TRUE(RegisterLanguageFileType(dataHome_.string()));
    EXPECT_NE(ReadAll(MimePackage()).find(R"(<glob pattern="*.lng"/>)"), std::string::npos);
    const std::string entry = ReadAll(DesktopEntry());
    EXPECT_NE(entry.find("MimeType=application/x-telvana-language;"), std::string::npos);
    EXPECT_NE(entry.find("Exec="), std::string::npos);
    // Once both files exist, a second call finds them and returns false.
    EXPECT_FALSE(RegisterLanguageFileType(dataHome_.string())) << "a second start writes nothing";
}

TEST_F(FileTypeRegistration, ExistingRegistrationIsLeftUntouched) {
    fs::create_directories(MimePackage().parent_path());
    fs::create_directories(DesktopEntry().parent_path());
    std::ofstream(MimePackage()) << "the user's own";
    std::ofstream(DesktopEntry()) << "another program's";
    // Files already in place, whoever wrote them, make registration return false and keep their
    // exact contents.
    EXPECT_FALSE(RegisterLanguageFileType(dataHome_.string()));
    EXPECT_EQ(ReadAll(MimePackage()), "the user's own");
    EXPECT_EQ(ReadAll(DesktopEntry()), "another program's");
}

TEST_F(FileTypeRegistration, DataHomeFollowsTheDesktopVariables) {
    ::setenv("XDG_DATA_HOME", "/data/share", 1);
    // An absolute XDG_DATA_HOME is used as it stands.
    EXPECT_EQ(UserDataHome(), "/data/share");
    ::setenv("XDG_DATA_HOME", "relative", 1);
    ::setenv("HOME", "/home/viewer", 1);
    // A relative XDG_DATA_HOME is ignored, and the data home is built from HOME as
    // HOME/.local/share.
    EXPECT_EQ(UserDataHome(), "/home/viewer/.local/share");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", "relative", 1);
    // When neither variable gives an absolute path, the result is empty.
    EXPECT_EQ(UserDataHome(), "");
}

} // namespace
} // namespace telvana::lang
