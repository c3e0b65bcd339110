// The OSD menus on a real X server (Xvfb), from a fresh home folder on the
// demo transponders, driven from outside with `telvana /cmd` as a remote
// control would: the main menu appears over the live picture, which shows
// through the skin's video window; its "Timer" line opens the timer list,
// red the timer programming, and a timer typed in there with digit keys is
// in Timers.conf at once, as telvana-cli lists it; green in the timer list
// deletes it again.
#include "telvana/tests/screen_session.h"
#include "testsupport/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using telvana::testsupport::builtProgram;
using telvana::testsupport::generatedTransport;
using telvana::testsupport::programAvailable;
using telvana::testsupport::readFileText;
using telvana::app::testing::Distance;
using telvana::app::testing::MeanColour;
using telvana::app::testing::ShotColour;
using telvana::app::testing::Spread;

// Command numbers: 95 main menu, 21 down, 24 select, 16 red, 17 green, 1 N digit N.
// The timer: tomorrow 12:00 to 13:30 on the first channel.
constexpr const char* kScript = R"SCRIPT(set -u
program="$1"; root="$2"; cli="$3"
for i in $(seq 1 100); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
"$program" 2>"$root/telvana.log" &
pid=$!
pictures() { grep -c "first picture of" "$root/telvana.log"; }
key() { "$program" /cmd "$@" 2>>"$root/cmd.log" || echo "key $* failed"; sleep 0.3; }
digits() { for d in $(echo "$1" | grep -o .); do key 1 "$d"; done; }
for i in $(seq 1 300); do [ "$(pictures)" -ge 1 ] && break; kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if [ "$(pictures)" -ge 1 ]; then
  xwininfo -name Telvana >"$root/window.txt"
  x=$(awk '/Absolute upper-left X/ {print $4}' "$root/window.txt")
  y=$(awk '/Absolute upper-left Y/ {print $4}' "$root/window.txt")
  w=$(awk '/Width:/ {print $2}' "$root/window.txt")
  h=$(awk '/Height:/ {print $2}' "$root/window.txt")
  echo "area $x $((y + 24)) $w $((h - 50))"
  sleep 0.5
  import -window root "$root/before.png"
  key 95
  sleep 1
  import -window root "$root/menu.png"
  key 21; key 21; key 21; key 24
  key 16
  sleep 0.5
  import -window root "$root/programming.png"
  key 24
  import -window root "$root/mode.png"
  key 24
  digits "$(date -d tomorrow +%d%m%y)"
  digits 1200
  digits 1330
  import -window root "$root/complete.png"
  key 16
  sleep 0.5
  import -window root "$root/timers.png"
  "$cli" timers >"$root/timers.txt" 2>&1; echo "cli $?"
  # Green deletes it again, so that Telvana exits without asking.
  key 17
  sleep 0.5
  "$cli" timers >"$root/deleted.txt" 2>&1
fi
"$program" /exit
wait "$pid"
echo "exit $?"
echo "tomorrow $(date -d tomorrow +%Y-%m-%d)"
)SCRIPT";

TEST(MenusOnX, MainMenuOverLivePictureAndATimerProgrammedByKeysIsStored) {
    for (const char* tool : {"xvfb-run", "xwininfo", "import", "convert"})
        if (!programAvailable(tool)) GTEST_SKIP() << tool << " is not installed";
    ASSERT_TRUE(telvana::app::testing::PictureProgramsBuilt());
    ASSERT_TRUE(fs::exists(builtProgram("telvana-cli")));

    std::string log;
    const fs::path demo = generatedTransport("--frequencies 474000,482000 --duration 30 --aspect 4:3", &log, "");
    ASSERT_FALSE(demo.empty()) << log;

    const fs::path root = telvana::app::testing::FreshScreenRoot("telvana-menus", demo);
    const telvana::testsupport::CommandResult run = telvana::app::testing::RunOnXvfb(
        root, kScript, {builtProgram("telvana").string(), root.string(), builtProgram("telvana-cli").string()}, 450,
        240);
    const std::string context = run.output + "\n" + readFileText(root / "telvana.log") + readFileText(root / "cmd.log");
    std::map<std::string, int> status;
    int areaX = 0, areaY = 0, areaWidth = 0, areaHeight = 0;
    std::string tomorrow;
    std::istringstream lines(run.output);
    std::string word;
    while (lines >> word) {
        if (word == "area") lines >> areaX >> areaY >> areaWidth >> areaHeight;
        else if (word == "tomorrow") lines >> tomorrow;
        else if (word == "exit" || word == "cli") lines >> status[word];
    }
    ASSERT_GT(areaWidth, 0) << "no picture came: " << context;
    EXPECT_EQ(run.output.find("failed"), std::string::npos) << context;
    EXPECT_EQ(status["exit"], 0) << context;

    // The timer typed in: tomorrow 12:00 for 90 minutes, once.
    const std::string timers = readFileText(root / "timers.txt");
    EXPECT_EQ(status["cli"], 0) << timers;
    EXPECT_NE(timers.find("once start " + tomorrow + " 12:00:00 duration 5400s"), std::string::npos)
        << timers << context;
    EXPECT_NE(timers.find("1 timers"), std::string::npos) << timers;
    EXPECT_NE(readFileText(root / "deleted.txt").find("0 timers"), std::string::npos) << readFileText(root / "deleted.txt");

    // The OSD: the largest 4:3 rectangle of the picture area, centred in it.
    const int osdWidth = areaWidth * 3 < areaHeight * 4 ? areaWidth : areaHeight * 4 / 3;
    const int osdHeight = areaWidth * 3 < areaHeight * 4 ? areaWidth * 3 / 4 : areaHeight;
    const int osdX = areaX + (areaWidth - osdWidth) / 2, osdY = areaY + (areaHeight - osdHeight) / 2;
    const auto region = [&](double left, double top, double right, double bottom) {
        return std::array<int, 4>{osdX + static_cast<int>(osdWidth * left), osdY + static_cast<int>(osdHeight * top),
                                  static_cast<int>(osdWidth * (right - left)),
                                  static_cast<int>(osdHeight * (bottom - top))};
    };
    const fs::path before = root / "before.png", menu = root / "menu.png";
    // The video window on the right (inside its frame): the picture as it was.
    const auto window = region(0.68, 0.13, 0.95, 0.52);
    const ShotColour windowBefore = MeanColour(before, window[0], window[1], window[2], window[3]);
    const ShotColour windowMenu = MeanColour(menu, window[0], window[1], window[2], window[3]);
    EXPECT_LT(Distance(windowMenu, windowBefore), 0.05) << "the picture shows through the video window";
    EXPECT_GT(Spread(menu, window[0], window[1], window[2], window[3]), 0.1) << "bars and letters, not a flat colour";
    // The list's panel below its four lines: the menu's own colour, not the picture.
    const auto panel = region(0.30, 0.62, 0.55, 0.80);
    const ShotColour panelBefore = MeanColour(before, panel[0], panel[1], panel[2], panel[3]);
    const ShotColour panelMenu = MeanColour(menu, panel[0], panel[1], panel[2], panel[3]);
    EXPECT_GT(Distance(panelMenu, panelBefore), 0.1) << "the menu covers the picture there";
    EXPECT_LT(Spread(menu, panel[0], panel[1], panel[2], panel[3]), 0.05) << "a plain panel";
    std::printf("window %.3f %.3f %.3f (before %.3f %.3f %.3f), panel %.3f %.3f %.3f (before %.3f %.3f %.3f)\n",
                windowMenu.r, windowMenu.g, windowMenu.b, windowBefore.r, windowBefore.g, windowBefore.b, panelMenu.r,
                panelMenu.g, panelMenu.b, panelBefore.r, panelBefore.g, panelBefore.b);
    if (!::testing::Test::HasFailure()) fs::remove_all(root);
}

} // namespace
