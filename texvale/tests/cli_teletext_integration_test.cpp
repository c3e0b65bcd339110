// telvana-cli teletext against ffmpeg's teletext decoder (libzvbi): the text
// lines ffmpeg prints for page 100 appear in the same order in ours, and the
// PNG rendering is a picture ImageMagick reads with the page's colours.
#include "testsupport/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "texvale/stream_probe.h"
#include "texvale/tests/ttx_test_support.h"

namespace {

std::string run(const std::string& command, int* status = nullptr) {
    auto result = telvana::testsupport::runCommand(command);
    if (status) *status = result.exitCode;
    return result.output;
}

std::string trim(const std::string& line) {
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

std::vector<std::string> nonBlankLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!trim(line).empty()) lines.push_back(trim(line));
    return lines;
}

class CliTeletext : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("texvale_cli_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        stream_ = (dir_ / "gen.ts").string();
        int status = 0;
        run(std::string(TELVANA_BINARY_DIR) + "/bin/tsgen --out " + stream_ + " --duration 12 2>&1", &status);
        ASSERT_EQ(status, 0);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
    std::string stream_;
};

TEST_F(CliTeletext, PageTextContainsWhatFfmpegPrints) {
    const int pid = texvale::findTeletextPid(texvale::test::readFile(stream_));
    ASSERT_GE(pid, 0);
    // ffmpeg prints the page each time it arrives; the first block is enough.
    const std::string srt = run("ffmpeg -v quiet -txt_format text -txt_page 100 -i " + stream_ + " -map 0:i:" +
                                std::to_string(pid) + " -f srt - 2>/dev/null");
    std::vector<std::string> expected;
    std::istringstream in(srt);
    std::string line;
    for (int skip = 0; skip < 2 && std::getline(in, line); ++skip) {}
    // SRT lines end in CR; libzvbi writes block mosaics as private-use
    // characters (U+EExx), which we print as sextants, so those rows are left out.
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;
        if (line.find('\xEE') == std::string::npos && !trim(line).empty()) expected.push_back(trim(line));
    }
    ASSERT_GT(expected.size(), 5u) << srt;

    int status = 0;
    const std::string png = (dir_ / "page100.png").string();
    const auto ours = nonBlankLines(run(std::string(TELVANA_BINARY_DIR) + "/bin/telvana-cli teletext --input " +
                                        stream_ + " --page 100 --png " + png, &status));
    ASSERT_EQ(status, 0);
    size_t at = 0;
    for (const std::string& wanted : expected) {
        while (at < ours.size() && ours[at] != wanted) ++at;
        EXPECT_LT(at, ours.size()) << "missing or out of order: " << wanted;
    }

    EXPECT_EQ(run("identify -format '%w %h %m' " + png), "560 450 PNG");
    // Rows 1 and 2 hold the double-height title on a blue background.
    EXPECT_EQ(run("convert " + png + " -format '%[pixel:p{20,45}]' info:"), "srgb(0,0,255)");
}

TEST_F(CliTeletext, RefusesPagesOutside100To899AndMissingPages) {
    for (const char* page : {"99", "900", "1x0"}) {
        int status = 0;
        run(std::string(TELVANA_BINARY_DIR) + "/bin/telvana-cli teletext --input " + stream_ + " --page " + page +
                " 2>/dev/null",
            &status);
        EXPECT_EQ(status, 2) << page;
    }
    int status = 0;
    run(std::string(TELVANA_BINARY_DIR) + "/bin/telvana-cli teletext --input " + stream_ + " --page 899 2>/dev/null",
        &status);
    EXPECT_EQ(status, 1);
}

} // namespace
