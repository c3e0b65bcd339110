// telvana-cli watch on a generated transponder scanned into a home folder of
// this test's own: headless, the decoded pictures land in files of the
// service's picture shape and follow its moving clock; in a window on a
// virtual X server, screenshots show the test picture moving.
#include "platform/video/image_files.h"
#include "testsupport/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace ts = telvana::testsupport;
using telvana::video::Rgb32Image;

// Pixels whose colour differs clearly (any channel by more than 48).
size_t differingPixels(const Rgb32Image& a, const Rgb32Image& b) {
    if (a.width != b.width || a.height != b.height) return a.pixels.size();
    size_t count = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        for (int shift : {0, 8, 16}) {
            const int x = int(a.pixels[i] >> shift & 0xFF), y = int(b.pixels[i] >> shift & 0xFF);
            if (std::abs(x - y) > 48) {
                ++count;
                break;
            }
        }
    return count;
}

// Distinct colours, with each channel quantised to 16 levels.
size_t colourCount(const Rgb32Image& image) {
    std::set<uint32_t> colours;
    for (uint32_t pixel : image.pixels) colours.insert(pixel & 0xF0F0F0);
    return colours.size();
}

class CliWatch : public ::testing::Test {
protected:
    void SetUp() override {
        std::string log;
        folder_ = ts::generatedTransport("--frequencies 474000 --duration 20 --aspect 4:3", &log, "");
        ASSERT_FALSE(folder_.empty()) << log;
        home_ = fs::temp_directory_path() / ("cli_watch_home_" + std::to_string(::getpid()));
        fs::remove_all(home_);
        fs::create_directories(home_);
        // watch registers the filter modules it needs: in a registry of this test's own.
        ::setenv("TELVANA_REGISTRY", (home_ / "registry.ini").c_str(), 1);
        where_ = " --home " + home_.string() + " --ts-path " + folder_.string();
        const auto scan = ts::runCommand(cli_ + " scan" + where_ + " --transponders " +
                                         (folder_ / "Initial_Transponders.conf").string() + " 2>&1");
        ASSERT_EQ(scan.exitCode, 0) << scan.output;
    }
    void TearDown() override {
        ::unsetenv("TELVANA_REGISTRY");
        fs::remove_all(home_);
    }

    const std::string cli_ = ts::builtProgram("telvana-cli").string();
    fs::path folder_, home_;
    std::string where_;
};

TEST_F(CliWatch, HeadlessPicturesHaveTheServiceShapeAndMove) {
    if (!ts::programAvailable("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    // The coded picture height of the transponder's video, by an outside reader.
    fs::path transport;
    for (const auto& entry : fs::directory_iterator(folder_))
        if (entry.path().extension() == ".TS") transport = entry.path();
    ASSERT_FALSE(transport.empty());
    const std::string probed = ts::commandOutput("ffprobe -v error -select_streams v:0 -show_entries stream=height "
                                                 "-of csv=p=0 " + transport.string());
    const int codedHeight = std::atoi(probed.c_str());
    ASSERT_GT(codedHeight, 0) << probed;

    const fs::path frames = home_ / "frames";
    const auto run = ts::runCommand(cli_ + " watch 0 --seconds 5 --frames " + frames.string() + " --every 10" +
                                    where_ + " 2>&1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(frames)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 3u) << run.output;

    const auto first = telvana::video::readPpm(files.front());
    const auto last = telvana::video::readPpm(files.back());
    ASSERT_TRUE(first && last);
    // A 4:3 service, shown without its overscan margins: 4:3 and nearly
    // the coded height.
    for (const Rgb32Image* image : {&*first, &*last}) {
        EXPECT_NEAR(double(image->width) / image->height, 4.0 / 3.0, 0.02) << image->width << "x" << image->height;
        EXPECT_LE(image->height, codedHeight);
        EXPECT_GE(image->height, codedHeight * 9 / 10);
    }
    EXPECT_GT(colourCount(*first), 8u) << "a test picture, not a plain colour";
    // The broadcast clock and frame number run on.
    EXPECT_GT(differingPixels(*first, *last), 50u);
}

TEST_F(CliWatch, WindowShowsTheMovingTestPicture) {
    for (const char* program : {"xvfb-run", "Xvfb", "xwd", "convert"})
        if (!ts::programAvailable(program)) GTEST_SKIP() << program << " missing: no window test";
    const fs::path shots = home_ / "shots";
    fs::create_directories(shots);
    const fs::path log = shots / "watch.log";
    const std::string shoot = "xwd -root -silent | convert xwd:- ";
    // The screenshots wait until the service is tuned, then for its first
    // pictures; the two are a second apart.
    const std::string script =
        cli_ + " watch 0 --seconds 14" + where_ + " > " + log.string() + " 2>&1 & pid=$!; "
        "for i in $(seq 1 60); do grep -q watching " + log.string() + " && break; sleep 0.25; done; "
        "sleep 3; " + shoot + (shots / "a.ppm").string() + "; sleep 1; " + shoot + (shots / "b.ppm").string() +
        "; wait $pid; echo watch-exit=$?";
    const auto run = ts::runCommand("xvfb-run -a -s '-screen 0 800x640x24 -br' sh -c '" + script + "' 2>&1");
    const std::string output = run.output + ts::readFileText(log);
    ASSERT_NE(run.output.find("watch-exit=0"), std::string::npos) << output;

    const auto a = telvana::video::readPpm(shots / "a.ppm");
    const auto b = telvana::video::readPpm(shots / "b.ppm");
    ASSERT_TRUE(a && b) << output;
    // A black root window around it: the picture (its background is dark
    // grey, not black) covers a good part of the screen, in many colours.
    size_t lit = 0;
    for (uint32_t pixel : a->pixels)
        lit += std::max({pixel >> 16 & 0xFF, pixel >> 8 & 0xFF, pixel & 0xFF}) > 16 ? 1 : 0;
    EXPECT_GT(lit, a->pixels.size() / 5) << output;
    EXPECT_GT(colourCount(*a), 8u) << output;
    EXPECT_GT(differingPixels(*a, *b), 50u) << "the clock moves between the shots";
}

} // namespace
