#pragma once
// What the tests of the program on a real X server (Xvfb) share: a fresh
// folder with a home, a private runtime folder and a recordings folder, and
// one run of a check script under xvfb-run, started again when two servers
// raced for one display number, and the colours measured on its shots.
#include "testsupport/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace telvana::app::testing {

// The programs a picture on the screen needs: telvana, the transponder
// generator and the viewer's two filter modules beside the program.
inline ::testing::AssertionResult PictureProgramsBuilt() {
    namespace fs = std::filesystem;
    for (const char* program : {"telvana", "tsgen"})
        if (!fs::exists(testsupport::builtProgram(program)))
            return ::testing::AssertionFailure() << program << " is not built";
    const fs::path modules = testsupport::builtProgram("telvana").parent_path().parent_path() / "lib";
    for (const char* module : {"decorra.so", "osdrel.so"})
        if (!fs::exists(modules / module))
            return ::testing::AssertionFailure() << "the viewer's filter module " << module << " is not built";
    return ::testing::AssertionSuccess();
}

// <TempDir>/<name>-<pid>, made afresh: home/, runtime/ (mode 0700, as the
// single-instance check wants it) and Videos/Telvana (with its recordings
// folder in place the program has nothing to ask). With `transponders`,
// the home's Transponders folder links to them and the sound goes to
// <root>/sound.wav instead of a sound card.
inline std::filesystem::path FreshScreenRoot(const std::string& name, const std::filesystem::path& transponders = {}) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(::testing::TempDir()) / (name + "-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "home");
    fs::create_directories(root / "runtime");
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(root / "Videos" / "Telvana");
    if (!transponders.empty()) {
        fs::create_directory_symlink(transponders, root / "home" / "Transponders");
        testsupport::writeFileText(root / "home" / "telvana.INI",
                                   "[AudioOutput]\nWavFile=" + (root / "sound.wav").string() + "\n");
    }
    return root;
}

// Runs `script` (kept as <root>/check.sh) with bash under xvfb-run, the
// program's home, runtime folder and HOME in `root`, with `arguments`
// quoted after it; output and errors are the result's. Servers of other
// test programs may come and go beside ours: the search for a free display
// starts at 200 + (pid + `displayOffset`) % 700, away from the usual
// numbers and from the other screen tests, and the run is tried again when
// the display was lost before the program reached it (`beforeAttempt`
// clears what a lost attempt left).
inline testsupport::CommandResult RunOnXvfb(const std::filesystem::path& root, const char* script,
                                            const std::vector<std::string>& arguments, int displayOffset,
                                            int timeoutSeconds, const std::function<void()>& beforeAttempt = {}) {
    testsupport::writeFileText(root / "check.sh", script);
    std::string command = "env -u QT_QPA_PLATFORM XDG_RUNTIME_DIR='" + (root / "runtime").string() +
                          "' TELVANA_HOME='" + (root / "home").string() + "' HOME='" + root.string() + "' timeout " +
                          std::to_string(timeoutSeconds) + " xvfb-run -a -n " +
                          std::to_string(200 + (::getpid() + displayOffset) % 700) +
                          " -s '-screen 0 1024x768x24' bash '" + (root / "check.sh").string() + "'";
    for (const std::string& argument : arguments) command += " '" + argument + "'";
    command += " 2>&1";
    testsupport::CommandResult run;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (beforeAttempt) beforeAttempt();
        run = testsupport::runCommand(command);
        // Two servers started at once may race for one display number:
        // xvfb-run then gives up before the program runs.
        const bool serverLost = run.output.find("Xvfb failed to start") != std::string::npos;
        if (!serverLost && testsupport::readFileText(root / "telvana.log").find("could not connect to display") ==
                               std::string::npos)
            break;
    }
    return run;
}

// Every "NAME NUMBER" pair of a check script's output (the last one of a
// name).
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

// The colour of a region of a screenshot: mean red, green and blue, 0..1.
struct ShotColour {
    double r = -1, g = -1, b = -1;
};

inline std::string CropGeometry(int x, int y, int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y);
}

inline ShotColour MeanColour(const std::filesystem::path& shot, int x, int y, int width, int height) {
    const auto run = testsupport::runCommand("convert '" + shot.string() + "' -crop " + CropGeometry(x, y, width, height) +
                                             " +repage -format '%[fx:mean.r] %[fx:mean.g] %[fx:mean.b]' info: 2>&1");
    ShotColour colour;
    std::istringstream(run.output) >> colour.r >> colour.g >> colour.b;
    return colour;
}

// The spread of the grey levels (0..1) in a region: 0 for a flat colour.
inline double Spread(const std::filesystem::path& shot, int x, int y, int width, int height) {
    const auto run = testsupport::runCommand("convert '" + shot.string() + "' -crop " + CropGeometry(x, y, width, height) +
                                             " +repage -colorspace gray -format '%[fx:standard_deviation]' info: 2>&1");
    double spread = -1;
    std::istringstream(run.output) >> spread;
    return spread;
}

inline double Distance(const ShotColour& a, const ShotColour& b) {
    return std::sqrt((a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b));
}

} // namespace telvana::app::testing
