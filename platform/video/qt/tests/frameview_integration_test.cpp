// The viewer in a real window on a virtual X server: a picture made by
// ffmpeg, an OSD with a key hole, and a screenshot of the whole screen.
#include "platform/video/image_files.h"
#include "platform/video/video_surface.h"
#include "platform/video/tests/video_test_support.h"
#include "testsupport/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <unistd.h>

using namespace telvana::video;
using namespace telvana::video::testing;
using namespace telvana::testsupport;
namespace fs = std::filesystem;

TEST(FrameviewOnX, ScreenshotShowsPictureThroughTheKeyAndOsdElsewhere) {
    // Skips rather than fails where the X server or ffmpeg is not installed.
    for (const char* program : {"xvfb-run", "Xvfb", "ffmpeg"})
        if (!programAvailable(program)) GTEST_SKIP() << program << " missing";
    const fs::path viewer = builtProgram("frameview");
    ASSERT_TRUE(fs::exists(viewer)) << viewer;
    // The process id keeps parallel runs from sharing a folder.
    const fs::path folder = fs::path(::testing::TempDir()) / ("frameview-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path input = folder / "red.yuy2", osd = folder / "osd.ppm", shot = folder / "screen.ppm";

    // 64 x 48 red pictures, BT.601 studio range as broadcast.
    ASSERT_EQ(runQuietly("ffmpeg -v error -y -f lavfi -i color=c=red:s=64x48:r=25 -frames:v 3 "
                         "-vf scale=out_range=tv:out_color_matrix=bt601 -pix_fmt yuyv422 -f rawvideo " + input.string()), 0);
    // The OSD: key everywhere except a yellow band across the top quarter.
    Rgb32Image painting(320, 240, kOpaque | kDefaultColourKey);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 320; ++x) painting.at(x, y) = kOpaque | 0xF0E020;
    ASSERT_TRUE(writePpm(osd, painting));

    // The 64 x 48 pictures at 4:3 go into a 320 x 240 window of exactly that aspect, so the
    // picture fills the window with no black margins.
    const CommandResult run = runCommand("xvfb-run -a -s '-screen 0 640x480x24' " + viewer.string() +
                                         " --size 64x48 --aspect 4:3 --window 320x240 --osd " + osd.string() +
                                         " --screenshot " + shot.string() + " " + input.string() + " 2>&1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The viewer prints "window left top width height"; the position locates the window inside the
    // full-screen shot.
    std::istringstream report(run.output.substr(run.output.find("window ")));
    std::string word;
    int left = -1, top = -1, width = 0, height = 0;
    report >> word >> left >> top >> width >> height;
    ASSERT_EQ(width, 320) << run.output;
    ASSERT_EQ(height, 240) << run.output;

    const auto screen = readPpm(shot);
    ASSERT_TRUE(screen);
    // The window must lie wholly inside the screenshot before pixels are read relative to it.
    ASSERT_GE(screen->width, left + width);
    ASSERT_GE(screen->height, top + height);
    auto at = [&](int x, int y) { return screen->at(left + x, top + y); };
    // Rows 0 to 59 of the 240-row OSD are yellow, so rows 30 and 5 must show it; rows 150 and 230
    // are key, so the red picture shows through there, checked with a tolerance of 6 for the
    // colour conversion.
    EXPECT_TRUE(nearColour(at(160, 30), 0xF0E020)) << hex(at(160, 30));
    EXPECT_TRUE(nearColour(at(5, 5), 0xF0E020)) << hex(at(5, 5));
    EXPECT_TRUE(nearColour(at(160, 150), 0xFF0000, 6)) << hex(at(160, 150));
    EXPECT_TRUE(nearColour(at(10, 230), 0xFF0000, 6)) << hex(at(10, 230));
    fs::remove_all(folder);
}
