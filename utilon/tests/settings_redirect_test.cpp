// INI/IniFile in the base file moves every other key to another file. The
// paths are fixed by the first settings call of a process, so this program
// holds a single test that prepares the base file before that call.
#include "utilon/home_folder.h"
#include "utilon/tests/own_home_folder.h"
#include "utilon/ini_file.h"
#include "utilon/settings.h"

#include "testsupport/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using telvana::utilon::homeFolder;
using telvana::utilon::IniFile;
using telvana::utilon::programName;
namespace fs = std::filesystem;

namespace {

using telvana::testsupport::writeFileText;

using telvana::testsupport::readFileText;

} // namespace

TEST(SettingsRedirect, IniFileStaysInTheBaseFileAndEverythingElseMoves) {
    const std::string base = homeFolder() + "/" + programName() + ".INI";
    const std::string absoluteTarget = homeFolder() + "/cfg/tv.ini";
    const std::string relativeTarget = homeFolder() + "/rel/tv.ini";
    fs::remove_all(homeFolder() + "/cfg");
    fs::remove_all(homeFolder() + "/rel");
    fs::create_directories(homeFolder() + "/cfg");
    fs::create_directories(homeFolder() + "/rel");

    // A relative target counts from the home folder. Checked in a child that
    // starts with no settings call behind it.
    writeFileText(base, "[INI]\nIniFile=rel/tv.ini\n");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool ok = PutIniString("Telvana", "Channel", "7") &&
                        IniFile(relativeTarget).get("Telvana", "Channel") == "7" &&
                        telvana::utilon::settingsEffectivePath() == relativeTarget;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::string baseText = "; written by hand\n[ini]\n  inifile = " + absoluteTarget + "\n";
    writeFileText(base, baseText);
    ASSERT_TRUE(PutIniString("Telvana", "Channel", "12"));
    EXPECT_EQ(readFileText(absoluteTarget), "[Telvana]\nChannel=12\n");
    EXPECT_EQ(readFileText(base), baseText);

    char text[512];
    ASSERT_TRUE(GetIniString("INI", "IniFile", "", text, sizeof text));
    EXPECT_EQ(std::string(text), absoluteTarget);
    ASSERT_TRUE(GetIniString("Telvana", "Channel", "", text, sizeof text));
    EXPECT_STREQ(text, "12");

    // A new IniFile is written to the base file and waits for the next start.
    ASSERT_TRUE(PutIniString("INI", "IniFile", "/somewhere/else.ini"));
    EXPECT_EQ(IniFile(base).get("INI", "IniFile"), "/somewhere/else.ini");
    EXPECT_EQ(IniFile(absoluteTarget).get("INI", "IniFile"), std::nullopt);
    ASSERT_TRUE(PutIniUnsignedLong("Telvana", "Volume", 80));
    EXPECT_EQ(IniFile(absoluteTarget).get("Telvana", "Volume"), "80");
    EXPECT_EQ(telvana::utilon::settingsEffectivePath(), absoluteTarget);
}
