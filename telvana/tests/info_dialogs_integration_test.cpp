// The information dialogs on a real X server (Xvfb), from a fresh home on
// the demo transponders, driven from outside with `telvana /cmd`: the TV
// information, the EPG schedule and the zap list are drawn over the live
// picture (where they leave the colour key, the picture shows), and OK on a
// zap-list line switches to the channel of that line.
#include "telvana/tests/screen_session.h"
#include "testsupport/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using telvana::testsupport::builtProgram;
using telvana::testsupport::generatedTransport;
using telvana::testsupport::programAvailable;
using telvana::testsupport::readFileText;
using telvana::app::testing::ShotColour;
using telvana::app::testing::Distance;
using telvana::app::testing::MeanColour;

// Shots: the live picture, the TV information (command 83), the EPG
// schedule (command 82), the zap list (command 24); then down and OK in
// the zap list, and for comparison channel down and up. Every wait is
// bounded; the test judges.
constexpr const char* kScript = R"SCRIPT(set -u
program="$1"; root="$2"
for i in $(seq 1 100); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
"$program" 2>"$root/telvana.log" &
pid=$!
pictures() { grep -c "first picture of" "$root/telvana.log"; }
waitpictures() { # how many, tenths of a second
  for i in $(seq 1 "$2"); do [ "$(pictures)" -ge "$1" ] && return 0; kill -0 "$pid" 2>/dev/null || return 1; sleep 0.1; done
  return 1
}
cmd() { "$program" /cmd "$@" 2>>"$root/cmd.log"; }
shot() { import -window root "$root/$1.png"; }
if waitpictures 1 300; then
  xwininfo -name Telvana >"$root/window.txt"
  x=$(awk '/Absolute upper-left X/ {print $4}' "$root/window.txt")
  y=$(awk '/Absolute upper-left Y/ {print $4}' "$root/window.txt")
  w=$(awk '/Width:/ {print $2}' "$root/window.txt")
  h=$(awk '/Height:/ {print $2}' "$root/window.txt")
  echo "area $x $((y + 24)) $w $((h - 50))"
  sleep 0.5
  shot before
  cmd 83 1; sleep 1.2; shot tvinfo
  cmd 83 1; sleep 0.8
  cmd 82 0; sleep 1.2; shot epg
  cmd 18; sleep 0.8
  cmd 24; sleep 1.2; shot zap
  cmd 21; sleep 0.3
  cmd 24
  waitpictures 2 100 && echo "zapped 1"
  sleep 1
  cmd 7; waitpictures 3 100
  cmd 6; waitpictures 4 100 && echo "stepped 1"
fi
"$program" /exit
wait "$pid"
echo "exit $?"
)SCRIPT";

// The service of each "first picture of" line of the program's log.
std::vector<std::string> PicturedServices(const std::string& log) {
    std::vector<std::string> services;
    const std::regex line("first picture of (.*) at [0-9]+ ms");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) services.push_back((*it)[1]);
    return services;
}

TEST(InfoDialogsOnX, TvInformationEpgAndZapListOverLivePictureAndTheZapListSwitchesToItsLine) {
    for (const char* tool : {"xvfb-run", "xwininfo", "import", "convert"})
        if (!programAvailable(tool)) GTEST_SKIP() << tool << " is not installed";
    ASSERT_TRUE(telvana::app::testing::PictureProgramsBuilt());

    std::string log;
    // The guide's events are judged against the wall clock: the broadcast
    // starts at the current hour, so that an event runs now and the
    // schedule lies ahead (and the generated files are reused for an hour).
    const long long hour = static_cast<long long>(std::time(nullptr)) / 3600 * 3600;
    const fs::path demo = generatedTransport(
        "--frequencies 474000,482000 --duration 30 --aspect 4:3 --start " + std::to_string(hour), &log, "");
    ASSERT_FALSE(demo.empty()) << log;

    const fs::path root = telvana::app::testing::FreshScreenRoot("telvana-info-dialogs", demo);
    const telvana::testsupport::CommandResult run = telvana::app::testing::RunOnXvfb(
        root, kScript, {builtProgram("telvana").string(), root.string()}, 310, 240);
    const std::string programLog = readFileText(root / "telvana.log");
    const std::string context = run.output + "\n" + programLog + readFileText(root / "cmd.log");
    const auto seen = telvana::app::testing::MeasuredValues(run.output);
    int areaX = 0, areaY = 0, areaWidth = 0, areaHeight = 0;
    {
        std::istringstream lines(run.output);
        std::string word;
        while (lines >> word)
            if (word == "area") lines >> areaX >> areaY >> areaWidth >> areaHeight;
    }
    ASSERT_GT(areaWidth, 0) << "no picture came: " << context;
    EXPECT_EQ(seen.count("exit") ? seen.at("exit") : -1, 0) << context;

    const int osdWidth = areaWidth * 3 < areaHeight * 4 ? areaWidth : areaHeight * 4 / 3;
    const int osdHeight = areaWidth * 3 < areaHeight * 4 ? areaWidth * 3 / 4 : areaHeight;
    const int osdX = areaX + (areaWidth - osdWidth) / 2, osdY = areaY + (areaHeight - osdHeight) / 2;
    // A square of the OSD around a point given in percent of it.
    const auto region = [&](const fs::path& shot, double px, double py) {
        const int side = std::max(6, osdWidth / 20);
        return MeanColour(shot, osdX + static_cast<int>(osdWidth * px / 100) - side / 2,
                          osdY + static_cast<int>(osdHeight * py / 100) - side / 2, side, side);
    };
    const fs::path before = root / "before.png";
    struct Check {
        const char* shot;
        double dialogX, dialogY; // inside the dialog: not the picture
        double videoX, videoY;   // outside it: the picture as it was
    };
    const Check checks[] = {
        {"tvinfo.png", 50, 88, 50, 35},
        {"zap.png", 87, 50, 35, 50},
        {"epg.png", 50, 50, -1, -1},
    };
    for (const Check& check : checks) {
        const fs::path shot = root / check.shot;
        ASSERT_TRUE(fs::exists(shot)) << check.shot << ": " << context;
        EXPECT_GT(Distance(region(shot, check.dialogX, check.dialogY), region(before, check.dialogX, check.dialogY)),
                  0.1)
            << check.shot << ": the dialog is drawn there";
        if (check.videoX < 0) continue;
        // The demo picture moves only in its clock and bars: a still part
        // of it looks as before wherever the OSD left the key.
        EXPECT_LT(Distance(region(shot, check.videoX, check.videoY), region(before, check.videoX, check.videoY)),
                  0.08)
            << check.shot << ": the picture shows beside the dialog";
    }

    EXPECT_EQ(seen.count("zapped"), 1u) << "OK on the zap list changed the channel: " << context;
    EXPECT_EQ(seen.count("stepped"), 1u) << context;
    const std::vector<std::string> services = PicturedServices(programLog);
    ASSERT_GE(services.size(), 4u) << context;
    EXPECT_NE(services[1], services[0]) << context;
    EXPECT_EQ(services[1], services[3]) << "the line below the current channel is the next channel: " << context;
    std::printf("services: %s -> %s (zap list), %s -> %s (channel down, up)\n", services[0].c_str(),
                services[1].c_str(), services[2].c_str(), services[3].c_str());
    if (!::testing::Test::HasFailure()) fs::remove_all(root);
}

} // namespace
