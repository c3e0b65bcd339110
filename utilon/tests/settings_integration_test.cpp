// Python's configparser, an independent INI reader, sees the sections, keys
// and values we write.
#include "utilon/home_folder.h"
#include "utilon/tests/own_home_folder.h"
#include "utilon/ini_file.h"
#include "utilon/settings.h"

#include "testsupport/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

using telvana::utilon::homeFolder;
using telvana::utilon::programName;
namespace fs = std::filesystem;

namespace {

// RawConfigParser with interpolation off and strict off reads the file, and optionxform = str
// keeps each key's spelling. Each entry is printed as one section|key|value line, so the C++ side
// only has to compare plain text.
constexpr const char* kDumpScript = R"(import configparser, sys
parser = configparser.RawConfigParser(strict=False, interpolation=None)
parser.optionxform = str
with open(sys.argv[1], encoding="utf-8") as f:
    parser.read_file(f)
for section in parser.sections():
    for key, value in parser.items(section):
        print(f"{section}|{key}|{value}")
)";

// Runs `command` and returns its standard output, or nothing if it failed.
std::optional<std::string> run(const std::string& command) {
    auto result = telvana::testsupport::runCommand(command);
    // A nonzero exit, such as configparser raising on a malformed file, becomes nullopt. The
    // caller then only has to check whether the file was accepted.
    return result.exitCode == 0 ? std::optional(result.output) : std::nullopt;
}

} // namespace

TEST(SettingsWithConfigparser, ReadsWhatWeWrite) {
    // The test is skipped rather than failed when no python3 with configparser is available.
    if (std::system("python3 -c 'import configparser' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 with configparser is not available";

    const std::string ini = homeFolder() + "/" + programName() + ".INI";
    // A file a user edited on the other platform: CRLF, comments, odd case.
    {
        std::ofstream out(ini, std::ios::binary | std::ios::trunc);
        // The test expects writes to "telvana" to land in this existing [Telvana] section and to
        // keep the key spelled SKIN. The comments and CRLF endings must still leave a file
        // configparser accepts.
        out << "; Telvana\r\n[Telvana]\r\nSKIN = blue\r\n\r\n# tuner\r\n[Tuner]\r\nFrequency=506000\r\n";
    }
    ASSERT_TRUE(PutIniString("telvana", "Skin", "Dark Blue"));
    // The value is stored as signed 32-bit text, which is why configparser sees -1.
    ASSERT_TRUE(PutIniUnsignedLong("Telvana", "Volume", 4294967295u));
    ASSERT_TRUE(PutIniBool("Telvana", "Mute", 0));
    ASSERT_TRUE(PutIniStringIndexed("Favorites", "Channel", 3, "Das Erste HD"));
    const UtlRect rect{-20, 10, 620, 490};
    ASSERT_TRUE(PutIniWindowPos("Viewer", &rect));
    // The semicolon, equals sign and percent must survive, because interpolation is off and
    // configparser strips no inline comments here.
    ASSERT_TRUE(PutIniString("Recorder", "Folder", "/home/u/Videos;TV=50%"));

    const std::string script = homeFolder() + "/dump_ini.py";
    std::ofstream(script) << kDumpScript;
    const auto output = run("python3 '" + script + "' '" + ini + "'");
    ASSERT_TRUE(output) << "configparser refused the file";
    // Tuner keeps its place between the sections written earlier. Sections added by the writes
    // follow in the order they were first written.
    EXPECT_EQ(*output,
              "Telvana|SKIN|Dark Blue\n"
              "Telvana|Volume|-1\n"
              "Telvana|Mute|0\n"
              "Tuner|Frequency|506000\n"
              "Favorites|Channel3|Das Erste HD\n"
              "Viewer|rwnd.left|-20\n"
              "Viewer|rwnd.top|10\n"
              "Viewer|rwnd.right|620\n"
              "Viewer|rwnd.bottom|490\n"
              "Recorder|Folder|/home/u/Videos;TV=50%\n");
}
