// Screenshots of generated services, checked by programs of others:
// - the video of a service through telvana-cli (the real decoder filter):
//   PIL reads the BMP as the picture the kernel handed over, and the JPEG
//   the kernel makes of that picture at its best quality decodes with djpeg
//   close to it (PSNR of at least 40 dB; sharp test-card edges in 4:2:0
//   chroma stay just under 40 dB at quality 95);
// - the teletext page through telvana-cli: its text file holds the rows
//   that `telvana-cli teletext` prints for the page;
// - the teletext page through the live entry: the text file holds every
//   plain row that libzvbi (through ffmpeg) decodes from the same stream.
// Needs tsgen, ffmpeg, djpeg and a python3 with PIL.
#include "kernel_fixture.h"
#include "libzvbi_reference.h"

#include "korvex/korvex_screenshots.h"
#include "testsupport/test_support.h"
#include "texvale/stream_probe.h"
#include "texvale/tests/ttx_test_support.h"
#include "utilon/bitmap.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace ts = telvana::testsupport;

std::optional<std::string> pythonWithPil() {
    for (const char* python : {"/usr/bin/python3", "python3"})
        if (ts::runQuietly(std::string(python) + " -c 'import PIL.Image'") == 0) return python;
    return std::nullopt;
}

} // namespace

// ---- through telvana-cli: video on the real decoder filter, teletext

class CliScreenshot : public ::testing::Test {
protected:
    void SetUp() override {
        python_ = pythonWithPil();
        if (!python_) GTEST_SKIP() << "no python3 with PIL";
        if (!ts::programAvailable("djpeg")) GTEST_SKIP() << "djpeg missing";
        std::string log;
        transport_ = ts::generatedTransport("--frequencies 474000 --duration 20 --aspect 4:3", &log, "");
        ASSERT_FALSE(transport_.empty()) << log;
        folder_ = ts::freshFolder("korvex_cli_screenshot");
        fs::create_directories(folder_ / "home");
        // The command registers the filter modules: in a registry of this test's own.
        ::setenv("TELVANA_REGISTRY", (folder_ / "registry.ini").c_str(), 1);
        where_ = " --home " + (folder_ / "home").string() + " --ts-path " + transport_.string();
        const auto scan = ts::runCommand(cli_ + " scan" + where_ + " --transponders " +
                                         (transport_ / "Initial_Transponders.conf").string() + " 2>&1");
        ASSERT_EQ(scan.exitCode, 0) << scan.output;
    }
    void TearDown() override {
        ::unsetenv("TELVANA_REGISTRY");
        fs::remove_all(folder_);
    }
    // "W H mean" of an image file as PIL reads it, or the PSNR of two.
    std::string python(const std::string& script) {
        return ts::commandOutput(*python_ + " -c '" + script + "' 2>&1");
    }

    std::optional<std::string> python_;
    const std::string cli_ = ts::builtProgram("telvana-cli").string();
    fs::path transport_, folder_;
    std::string where_;
};

TEST_F(CliScreenshot, BmpIsTheKernelsPictureAndItsJpegIsCloseToIt) {
    const fs::path bmp = folder_ / "shot.bmp";
    const auto run = ts::runCommand(cli_ + " screenshot 0 " + bmp.string() + where_ + " 2>&1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // Exactly the file asked for: no upper-case twin, no partial file.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
        if (entry.path().filename().string().starts_with("shot")) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"shot.bmp"});

    DIB* picture = LoadDIB(bmp.c_str());
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->biWidth, 768);
    EXPECT_EQ(picture->biHeight, 576);
    EXPECT_EQ(picture->biBitCount, 32);
    // PIL's pixels against the picture, every one, top row first.
    const fs::path ours = folder_ / "ours.rgb";
    {
        std::string rgb;
        for (int y = 0; y < 576; ++y)
            for (int x = 0; x < 768; ++x) {
                const uint32_t pixel = GetDIBPixel(picture, x, y, nullptr, nullptr, nullptr);
                rgb += {char(pixel >> 16), char(pixel >> 8), char(pixel)};
            }
        ts::writeFileText(ours, rgb);
    }
    EXPECT_EQ(python("import PIL.Image as I; im=I.open(\"" + bmp.string() + "\").convert(\"RGB\"); "
                     "print(im.size, im.tobytes() == open(\"" + ours.string() + "\", \"rb\").read(), "
                     "len(set(im.getdata())) > 64)"),
              "(768, 576) True True\n");

    // The kernel's JPEG of the same picture, decoded by djpeg.
    const fs::path base = folder_ / "same";
    ASSERT_EQ(NxDvrSaveBitmap(picture, base.c_str(), NXDVR_PICTURE_JPEG, 100), 0);
    FreeDIB(&picture);
    const fs::path decoded = folder_ / "same.ppm";
    ASSERT_EQ(ts::runQuietly("djpeg -pnm -outfile " + decoded.string() + " " + base.string() + ".JPG"), 0);
    const std::string psnr = python(
        "import PIL.Image as I, math; a=I.open(\"" + bmp.string() + "\").convert(\"RGB\").tobytes(); "
        "b=I.open(\"" + decoded.string() + "\").convert(\"RGB\").tobytes(); "
        "assert len(a)==len(b); e=sum((x-y)*(x-y) for x,y in zip(a,b))/len(a); "
        "print(99 if e==0 else 10*math.log10(255*255/e))");
    EXPECT_GE(std::atof(psnr.c_str()), 40.0) << psnr;
}

TEST_F(CliScreenshot, JpegOfTheCommandDecodesAtTheScreenshotSize) {
    const fs::path jpeg = folder_ / "shot.jpg";
    const auto run = ts::runCommand(cli_ + " screenshot 0 " + jpeg.string() + " --quality 80" + where_ + " 2>&1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(fs::exists(folder_ / "shot.jpg.JPG"));
    const auto decoded = ts::runCommand("djpeg -pnm " + jpeg.string() + " | head -c 15");
    ASSERT_EQ(decoded.exitCode, 0);
    EXPECT_EQ(decoded.output.substr(0, 11), "P6\n768 576\n");
}

// The page as `telvana-cli teletext` prints it, below the header (whose
// clock runs on between the two runs): each plain row, a double-height row
// once (the text file reads its upper half only).
TEST_F(CliScreenshot, TextFileOfAPageHoldsTheRowsOfTheTeletextCommand) {
    const fs::path text = folder_ / "page.txt";
    const auto run = ts::runCommand(cli_ + " screenshot 1 " + text.string() + " --page 100" + where_ + " 2>&1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto shown = ts::runCommand(cli_ + " teletext --service 1 --page 100" + where_ + " 2>/dev/null");
    ASSERT_EQ(shown.exitCode, 0) << shown.output;

    std::vector<std::string> expected;
    std::istringstream shownRows(shown.output);
    std::string line;
    std::getline(shownRows, line); // header
    while (std::getline(shownRows, line)) {
        const bool plain = std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
        line = kvxtest::trimmedRow(line);
        if (plain && !line.empty() && (expected.empty() || expected.back() != line)) expected.push_back(line);
    }
    ASSERT_GE(expected.size(), 5u) << shown.output;

    std::istringstream savedRows(ts::readFileText(text));
    std::vector<std::string> ours;
    while (std::getline(savedRows, line)) ours.push_back(kvxtest::trimmedRow(line));
    ASSERT_EQ(ours.size(), 25u);
    auto from = ours.begin() + 1;
    for (const std::string& row : expected) {
        const auto found = std::find(from, ours.end(), row);
        EXPECT_NE(found, ours.end()) << "missing row \"" << row << "\"";
        if (found != ours.end()) from = found + 1;
    }
}

// ---- teletext, through the live entry

class TeletextScreenshot : public kvxtest::StartedKernel {};

TEST_F(TeletextScreenshot, TextFileHoldsThePageAsLibzvbiReadsIt) {
    if (!ts::programAvailable("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    std::string log;
    const auto file = ts::generatedTransport("--duration 6", &log);
    ASSERT_FALSE(file.empty()) << log;
    const std::vector<uint8_t> stream = texvale::test::readFile(file.string());
    const auto pids = texvale::findTeletextPids(stream);
    ASSERT_EQ(pids.size(), 2u);
    const uint32_t pid = uint32_t(pids[1]);
    const std::vector<std::string> expected = kvxtest::libzvbiPlainRows(file, pid, 100);
    ASSERT_GE(expected.size(), 5u) << "ffmpeg gave no page 100";

    _NXDVRSTREAMDESC desc;
    NxDvrResetStreamDesc(&desc);
    desc.teletextPid = pid;
    ASSERT_EQ(NxDvrTuneStream(&desc, nullptr), 0);
    ASSERT_EQ(NxDvrTeletextReqPage(100), 0);
    const uint32_t total = uint32_t(stream.size() / 188);
    for (uint32_t at = 0, chunk = 1; at < total; at += chunk, chunk = chunk % 97 + 13)
        ASSERT_EQ(NxDvrSendRawTS(stream.data() + size_t(at) * 188, std::min(chunk, total - at), 188), 0);

    DIB* picture = nullptr;
    char name[NXDVR_TELETEXT_NAME_LENGTH + 1];
    ASSERT_EQ(NxDvrTeletextScreenShot(&picture, name, sizeof name), 0);
    EXPECT_EQ(std::string(name).substr(0, 10), "TTX__100__");
    const fs::path folder = ts::freshFolder("korvex_teletext_screenshot");
    ASSERT_EQ(NxDvrSaveBitmap(picture, (folder / "page").c_str(), NXDVR_PICTURE_TEXT, 90), 0);
    NxDvrFreeBitmap(&picture);

    std::istringstream text(ts::readFileText(folder / "page.TXT"));
    std::vector<std::string> ours;
    std::string line;
    while (std::getline(text, line)) {
        EXPECT_EQ(line.size(), 41u) << "40 characters and CR: \"" << line << "\"";
        ours.push_back(kvxtest::trimmedRow(line));
    }
    EXPECT_EQ(ours.size(), 25u);
    // Every row of the reference appears, in order.
    auto from = ours.begin();
    for (const std::string& row : expected) {
        const auto found = std::find(from, ours.end(), row);
        EXPECT_NE(found, ours.end()) << "missing row \"" << row << "\"";
        if (found != ours.end()) from = found + 1;
    }
    fs::remove_all(folder);
}
