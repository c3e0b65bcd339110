// The program on a real X server (Xvfb): its window appears with a menu bar
// above a black picture area, and "/exit" closes it.
#include "telvana/tests/screen_session.h"
#include "testsupport/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using telvana::testsupport::builtProgram;
using telvana::testsupport::programAvailable;
using telvana::testsupport::readFileText;

// Waits (bounded) for the server, for the window, then for its status line
// to be painted,
// then prints the window geometry and the mean brightness (0..1) of the
// menu bar and of a stretch of the picture area below its caption.
constexpr const char* kScript = R"SCRIPT(set -u
program="$1"; root="$2"
# xvfb-run may start us before its server takes connections.
for i in $(seq 1 100); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
"$program" 2>"$root/telvana.log" &
pid=$!
geometry=""
for i in $(seq 1 300); do
  kill -0 "$pid" 2>/dev/null || break
  if xwininfo -name Telvana >"$root/window.txt" 2>/dev/null; then
    x=$(awk '/Absolute upper-left X/ {print $4}' "$root/window.txt")
    y=$(awk '/Absolute upper-left Y/ {print $4}' "$root/window.txt")
    w=$(awk '/Width:/ {print $2}' "$root/window.txt")
    h=$(awk '/Height:/ {print $2}' "$root/window.txt")
    import -window root "$root/shot.png"
    status=$(convert "$root/shot.png" -crop "$((w / 2))x4+$x+$((y + h - 8))" -format '%[fx:mean]' info:)
    if awk -v s="$status" 'BEGIN { exit !(s > 0.5) }'; then geometry="$w $h"; break; fi
  fi
  sleep 0.1
done
echo "geometry $geometry"
[ -n "$geometry" ] || { echo "last status: ${status:-none}"; cat "$root/window.txt"; xwininfo -root -tree; }
if [ -n "$geometry" ]; then
  echo "menu $(convert "$root/shot.png" -crop "${w}x8+$x+$((y + 4))" -format '%[fx:mean]' info:)"
  echo "picture $(convert "$root/shot.png" -crop "$((w / 2))x$((h / 8))+$((x + w / 4))+$((y + h * 13 / 20))" -format '%[fx:mean]' info:)"
fi
"$program" /exit
wait "$pid"
echo "exit $?"
)SCRIPT";

TEST(RealWindow, ShowsMenuAndBlackPictureAreaAndEndsOnExit) {
    for (const char* tool : {"xvfb-run", "xwininfo", "import", "convert"})
        if (!programAvailable(tool)) GTEST_SKIP() << tool << " is not installed";
    const fs::path program = builtProgram("telvana");
    ASSERT_TRUE(fs::exists(program)) << "telvana is not built: " << program;

    const fs::path root = telvana::app::testing::FreshScreenRoot("telvana-window");
    const telvana::testsupport::CommandResult run =
        telvana::app::testing::RunOnXvfb(root, kScript, {program.string(), root.string()}, 0, 120);
    std::istringstream lines(run.output);
    std::string word;
    int width = 0, height = 0, exitStatus = -1;
    double menu = -1, picture = -1;
    while (lines >> word) {
        if (word == "geometry") lines >> width >> height;
        if (word == "menu") lines >> menu;
        if (word == "picture") lines >> picture;
        if (word == "exit") lines >> exitStatus;
    }
    ASSERT_GT(width, 0) << run.output << readFileText(root / "telvana.log");
    EXPECT_GE(width, 320);
    EXPECT_GE(height, 180);
    EXPECT_GT(menu, 0.5) << "a light menu bar at the top";
    EXPECT_GE(picture, 0.0);
    EXPECT_LT(picture, 0.05) << "the picture area is black until a picture arrives";
    EXPECT_EQ(exitStatus, 0) << run.output << readFileText(root / "telvana.log");
    fs::remove_all(root);
}

} // namespace
