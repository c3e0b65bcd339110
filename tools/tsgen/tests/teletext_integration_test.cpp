// Teletext streams in a minimal transport stream, read back by ffmpeg's
// libzvbi-based teletext decoder and by ffprobe.
#include "tools/tsgen/teletext_stream.h"
#include "tools/tsgen/tests/ts_test_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace tsgen {
namespace {

constexpr uint16_t kTeletextPid = 0x42C;
constexpr uint64_t kStartPts = 900000;

class TeletextIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (testing::commandOutput("command -v ffmpeg ffprobe").empty())
            GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        folder_ = std::filesystem::temp_directory_path() /
                  ("tsgen-teletext-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        if (!folder_.empty())
            std::filesystem::remove_all(folder_);
    }

    // Writes `seconds` of one service's teletext with its clock reference.
    std::string writeStream(const TeletextServiceConfig& config, int seconds,
                            const std::string& name) {
        TeletextStream stream(config);
        testing::TsTestWriter writer(kTeletextPid, stream.pmtDescriptor());
        for (int i = 0; i < seconds * 25; ++i) {
            const uint64_t pts = kStartPts + 3600ull * i;
            if (i % 10 == 0)
                writer.writeTables();
            writer.writePcr(pts - 900);
            for (const auto& pes : stream.nextPes(pts, 1700000000 + i / 25))
                writer.writePes(pes);
        }
        const std::string path = (folder_ / name).string();
        EXPECT_TRUE(writer.saveTo(path));
        return path;
    }

    static std::string pageText(const std::string& path, const std::string& page) {
        return testing::commandOutput("ffmpeg -nostdin -v quiet -txt_format text -txt_page " +
                                      page + " -i " + path + " -map 0:i:" +
                                      std::to_string(kTeletextPid) + " -f srt - 2>&1");
    }

    static TeletextServiceConfig service(const std::string& name, uint8_t national) {
        TeletextServiceConfig config;
        config.serviceName = name;
        config.nationalOption = national;
        return config;
    }

    std::filesystem::path folder_;
};

TEST_F(TeletextIntegration, FfmpegShowsIndexPageNamingTheService) {
    const std::string path = writeStream(service("Telvana One", 0), 5, "one.ts");
    const std::string text = pageText(path, "100");
    EXPECT_NE(text.find("Telvana One TELETEXT"), std::string::npos) << text;
    EXPECT_NE(text.find("PAGE 100"), std::string::npos) << text;
    EXPECT_NE(text.find("SPORT....................... 200"), std::string::npos) << text;
}

TEST_F(TeletextIntegration, FfmpegShowsEverySubpageOfARotatingPage) {
    const std::string path = writeStream(service("Telvana One", 0), 8, "rotating.ts");
    const std::string text = pageText(path, "101");
    for (const char* counter : {"Story 1/3", "Story 2/3", "Story 3/3"})
        EXPECT_NE(text.find(counter), std::string::npos) << counter << "\n" << text;
    EXPECT_EQ(text.find("PAGE 100"), std::string::npos) << "only page 101 asked for";
}

TEST_F(TeletextIntegration, FfmpegShowsNationalLettersAndLanguageOfSecondService) {
    const std::string path = writeStream(service("Telvana Due", 6), 4, "due.ts");
    const std::string text = pageText(path, "100");
    EXPECT_NE(text.find("Telvana Due TELETEXT"), std::string::npos) << text;
    EXPECT_NE(text.find("Perché la città è già così? Più tè!"), std::string::npos) << text;

    const std::string streams = testing::commandOutput(
        "ffprobe -v quiet -show_streams -of compact " + path + " 2>&1");
    EXPECT_NE(streams.find("codec_name=dvb_teletext"), std::string::npos) << streams;
    EXPECT_NE(streams.find("tag:language=ita"), std::string::npos) << streams;
}

TEST_F(TeletextIntegration, FfprobeSeesOnePacketPerIntervalAtItsTime) {
    const std::string path = writeStream(service("Telvana One", 0), 2, "timing.ts");
    const std::string packets = testing::commandOutput(
        "ffprobe -v quiet -show_packets -show_entries packet=pts,size -of csv=p=0 " + path);
    std::string expected;
    for (int i = 0; i < 50; ++i)
        expected += std::to_string(kStartPts + 3600ull * i) + ",";
    std::string seen;
    size_t lines = 0;
    for (size_t at = 0; at < packets.size();) {
        const size_t end = packets.find('\n', at);
        const std::string line = packets.substr(at, end - at);
        if (!line.empty()) {
            seen += line.substr(0, line.find(',')) + ",";
            ++lines;
        }
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    EXPECT_EQ(lines, 50u);
    EXPECT_EQ(seen, expected);
}

} // namespace
} // namespace tsgen
