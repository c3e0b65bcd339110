// The OSD on a real X server (Xvfb), from a fresh home folder on the demo
// transponders, driven from outside with `telvana /cmd`: the test dialog
// appears over the live picture in its own colours, the picture shows
// through its window of the colour key, and the OSD is gone after the
// dialog's time-out. A malformed /cmd is refused, and /cmd without a
// running Telvana fails.
#include "telvana/tests/screen_session.h"
#include "testsupport/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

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

// Shots: before the dialog, with it (opened for 8 OSD ticks, 4 to 4.5 s),
// and after its time-out. Every wait is bounded; the test judges.
constexpr const char* kScript = R"SCRIPT(set -u
program="$1"; root="$2"
for i in $(seq 1 100); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
"$program" 2>"$root/telvana.log" &
pid=$!
pictures() { grep -c "first picture of" "$root/telvana.log"; }
for i in $(seq 1 300); do [ "$(pictures)" -ge 1 ] && break; kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if [ "$(pictures)" -ge 1 ]; then
  xwininfo -name Telvana >"$root/window.txt"
  x=$(awk '/Absolute upper-left X/ {print $4}' "$root/window.txt")
  y=$(awk '/Absolute upper-left Y/ {print $4}' "$root/window.txt")
  w=$(awk '/Width:/ {print $2}' "$root/window.txt")
  h=$(awk '/Height:/ {print $2}' "$root/window.txt")
  # The picture area: the window less its menu bar and status line.
  echo "area $x $((y + 24)) $w $((h - 50))"
  sleep 0.5
  import -window root "$root/before.png"
  "$program" /cmd 90 8 2>>"$root/cmd.log"; echo "sent $?"
  sleep 1.2
  import -window root "$root/osd.png"
  sleep 4.5
  import -window root "$root/after.png"
fi
"$program" /cmd 90 eight 2>>"$root/cmd.log"; echo "refused $?"
"$program" /exit
wait "$pid"
echo "exit $?"
"$program" /cmd 90 1 2>>"$root/cmd.log"; echo "alone $?"
)SCRIPT";

TEST(OsdOnX, TestDialogOverLivePictureWithTheKeyShowingThePictureAndGoneAfterItsTimeOut) {
    for (const char* tool : {"xvfb-run", "xwininfo", "import", "convert"})
        if (!programAvailable(tool)) GTEST_SKIP() << tool << " is not installed";
    ASSERT_TRUE(telvana::app::testing::PictureProgramsBuilt());

    std::string log;
    const fs::path demo = generatedTransport("--frequencies 474000,482000 --duration 30 --aspect 4:3", &log, "");
    ASSERT_FALSE(demo.empty()) << log;

    const fs::path root = telvana::app::testing::FreshScreenRoot("telvana-osd", demo);
    const telvana::testsupport::CommandResult run = telvana::app::testing::RunOnXvfb(
        root, kScript, {builtProgram("telvana").string(), root.string()}, 150, 180);
    const std::string context = run.output + "\n" + readFileText(root / "telvana.log") + readFileText(root / "cmd.log");
    std::map<std::string, int> status;
    int areaX = 0, areaY = 0, areaWidth = 0, areaHeight = 0;
    std::istringstream lines(run.output);
    std::string word;
    while (lines >> word) {
        if (word == "area") lines >> areaX >> areaY >> areaWidth >> areaHeight;
        else if (word == "sent" || word == "refused" || word == "exit" || word == "alone") lines >> status[word];
    }
    ASSERT_GT(areaWidth, 0) << "no picture came: " << context;
    EXPECT_EQ(status["sent"], 0) << context;
    EXPECT_NE(status["refused"], 0) << "a parameter that is no integer is refused";
    EXPECT_EQ(status["exit"], 0) << context;
    EXPECT_EQ(status["alone"], 1) << "without a running Telvana /cmd fails";
    EXPECT_NE(readFileText(root / "cmd.log").find("no Telvana is running"), std::string::npos) << context;

    // The OSD: the largest 4:3 rectangle of the picture area, centred in it.
    const int osdWidth = areaWidth * 3 < areaHeight * 4 ? areaWidth : areaHeight * 4 / 3;
    const int osdHeight = areaWidth * 3 < areaHeight * 4 ? areaWidth * 3 / 4 : areaHeight;
    const int osdX = areaX + (areaWidth - osdWidth) / 2, osdY = areaY + (areaHeight - osdHeight) / 2;
    // A point of the OSD at a share of its width and height, of the dialog
    // (5, 5, 90, 90 of the OSD) at a share of the dialog's.
    const auto at = [&](double fx, double fy) {
        return std::pair{osdX + static_cast<int>(osdWidth * (0.05 + 0.9 * fx)),
                         osdY + static_cast<int>(osdHeight * (0.05 + 0.9 * fy))};
    };
    // Between the list (2..40 %) and the video window (55..98 %): the
    // dialog's own background; inside the window: the key.
    const auto [gapX, gapY] = at(0.475, 0.45);
    // The whole window but its frame: bars, name and clock of the picture.
    const auto [windowLeft, windowTop] = at(0.55, 0.12);
    const auto [windowRight, windowBottom] = at(0.98, 0.72);
    const int windowX = windowLeft + 6, windowY = windowTop + 6;
    const int windowWidth = windowRight - windowLeft - 12, windowHeight = windowBottom - windowTop - 12;
    const fs::path before = root / "before.png", osd = root / "osd.png", after = root / "after.png";
    const ShotColour dialogColour{0x21 / 255.0, 0x31 / 255.0, 0x41 / 255.0};
    const ShotColour keyColour{0x10 / 255.0, 0, 0x10 / 255.0};

    const ShotColour gapWithOsd = MeanColour(osd, gapX - 5, gapY - 5, 10, 10);
    EXPECT_LT(Distance(gapWithOsd, dialogColour), 0.03) << "the dialog's background is there";
    const ShotColour windowWithOsd = MeanColour(osd, windowX, windowY, windowWidth, windowHeight);
    const ShotColour windowBefore = MeanColour(before, windowX, windowY, windowWidth, windowHeight);
    EXPECT_GT(Distance(windowWithOsd, keyColour), 0.1) << "no key colour is seen";
    EXPECT_LT(Distance(windowWithOsd, windowBefore), 0.05) << "the picture shows through the window";
    EXPECT_GT(Spread(osd, windowX, windowY, windowWidth, windowHeight), 0.1)
        << "bars and letters of the picture, not a flat colour";

    const ShotColour gapAfter = MeanColour(after, gapX - 5, gapY - 5, 10, 10);
    const ShotColour gapBefore = MeanColour(before, gapX - 5, gapY - 5, 10, 10);
    EXPECT_GT(Distance(gapAfter, dialogColour), 0.1) << "the dialog is gone after its time-out";
    EXPECT_LT(Distance(gapAfter, gapBefore), 0.05) << "the picture is back where the dialog was";
    std::printf("window spread %.3f, dialog %.3f %.3f %.3f, window %.3f %.3f %.3f (before %.3f %.3f %.3f), after %.3f %.3f %.3f\n",
                Spread(osd, windowX, windowY, windowWidth, windowHeight), gapWithOsd.r, gapWithOsd.g, gapWithOsd.b, windowWithOsd.r, windowWithOsd.g, windowWithOsd.b,
                windowBefore.r, windowBefore.g, windowBefore.b, gapAfter.r, gapAfter.g, gapAfter.b);
    if (!::testing::Test::HasFailure()) fs::remove_all(root);
}

} // namespace
