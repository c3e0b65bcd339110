#pragma once
// What the program's tests on a real X server (Xvfb) share: a fresh home
// folder, the run of a check script under Xvfb with the program's
// environment pointed at that home (tried again when two servers raced for
// one display number), and the "name value" lines such a script reports.
#include "testsupport/test_support.h"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace telvana::screentest {

namespace fs = std::filesystem;

// root/home, a private root/runtime and the recordings folder
// root/Videos/Telvana (with it in place the program has nothing to ask).
inline void MakeFreshHome(const fs::path& root) {
    fs::remove_all(root);
    fs::create_directories(root / "home");
    fs::create_directories(root / "runtime");
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(root / "Videos" / "Telvana");
}

// Writes `script` to root/check.sh and runs it with bash under Xvfb
// (1024 x 768 x 24) as `bash check.sh ARGS...`, with HOME, TELVANA_HOME and
// XDG_RUNTIME_DIR of the fresh home, for at most `timeoutSeconds`. Servers
// of other test programs may come and go beside ours: the search for a free
// display starts away from the usual numbers (moved by `displayOffset`, so
// that the tests of one run do not all start at the same one), and a run
// whose server was lost before the program reached it is tried again.
// The program's standard error is expected in root/telvana.log.
inline testsupport::CommandResult RunOnScreen(const fs::path& root, const std::string& script,
                                              const std::vector<std::string>& args, int timeoutSeconds,
                                              int displayOffset) {
    testsupport::writeFileText(root / "check.sh", script);
    std::string command = "env -u QT_QPA_PLATFORM XDG_RUNTIME_DIR='" + (root / "runtime").string() +
                          "' TELVANA_HOME='" + (root / "home").string() + "' HOME='" + root.string() + "' timeout " +
                          std::to_string(timeoutSeconds) + " xvfb-run -a -n " +
                          std::to_string(200 + (::getpid() + displayOffset) % 700) +
                          " -s '-screen 0 1024x768x24' bash '" + (root / "check.sh").string() + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " 2>&1";
    testsupport::CommandResult run;
    for (int attempt = 0; attempt < 3; ++attempt) {
        run = testsupport::runCommand(command);
        // Two servers started at once may race for one display number:
        // xvfb-run then gives up before the program runs.
        const bool serverLost = run.output.find("Xvfb failed to start") != std::string::npos;
        if (!serverLost &&
            testsupport::readFileText(root / "telvana.log").find("could not connect to display") == std::string::npos)
            break;
    }
    return run;
}

// Every "NAME NUMBER" pair of a script's output (the last one of a name).
inline std::map<std::string, double> MeasuredValues(const std::string& output) {
    std::map<std::string, double> seen;
    std::istringstream lines(output);
    std::string word;
    while (lines >> word) {
        double value = 0;
        if (lines >> value) seen[word] = value;
        else lines.clear();
    }
    return seen;
}

} // namespace telvana::screentest
