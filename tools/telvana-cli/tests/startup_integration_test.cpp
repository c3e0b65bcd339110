// What telvana-cli loads before a command runs: the window toolkit only in
// the module of `watch`'s window mode, so that every other command (an
// export, a scan) starts without it. Read from the dynamic loader's own
// account of the libraries it initialises.
#include "testsupport/test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

namespace ts = telvana::testsupport;

// The libraries the loader initialised while running `arguments`.
std::vector<std::string> librariesLoaded(const std::string& program, const std::string& arguments) {
    const std::string trace = ts::commandOutput("LD_DEBUG=libs " + program + " " + arguments + " 2>&1 >/dev/null");
    std::vector<std::string> libraries;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);)
        if (const size_t at = line.find("calling init: "); at != std::string::npos)
            libraries.push_back(line.substr(at + 14));
    return libraries;
}

bool anyContains(const std::vector<std::string>& libraries, const std::string& part) {
    for (const std::string& library : libraries)
        if (library.find(part) != std::string::npos) return true;
    return false;
}

} // namespace

TEST(CliStartup, CommandsLoadNoWindowToolkitAndTheWindowModuleDoes) {
    const std::string cli = ts::builtProgram("telvana-cli").string();
    const auto loaded = librariesLoaded(cli, "--version");
    // The loader reports every library it initialises; the kernel is one.
    ASSERT_TRUE(anyContains(loaded, "libkorvex")) << "no loader trace from " << cli;
    EXPECT_FALSE(anyContains(loaded, "libQt")) << "telvana-cli loads Qt at start";
    EXPECT_FALSE(anyContains(loaded, "libavcodec")) << "telvana-cli loads the video decoder at start";
    // An export of nothing fails, but only after the command ran.
    EXPECT_FALSE(anyContains(librariesLoaded(cli, "export /nonexistent.TS /tmp/x"), "libQt"));

    // The window module carries Qt itself.
    const std::string module = (ts::builtProgram("telvana-cli").parent_path().parent_path() / "lib" /
                                "telvana-cli-window.so").string();
    const std::string needs = ts::commandOutput("ldd " + module);
    EXPECT_NE(needs.find("libQt6Widgets"), std::string::npos) << needs;
}
