// DVB subtitle streams in a minimal transport stream, read back by ffmpeg.
#include "tools/tsgen/subtitle_stream.h"
#include "tools/tsgen/tests/ts_test_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace tsgen {
namespace {

constexpr uint16_t kSubtitlePid = 0x500;
constexpr uint64_t kStartPts = 900000;

class SubtitleIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (testing::commandOutput("command -v ffmpeg ffprobe").empty())
            GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        folder_ = std::filesystem::temp_directory_path() /
                  ("tsgen-subtitle-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        if (!folder_.empty())
            std::filesystem::remove_all(folder_);
    }

    std::string writeStream(const SubtitleServiceConfig& config, int seconds) {
        SubtitleStream stream(config);
        testing::TsTestWriter writer(kSubtitlePid, stream.pmtDescriptor());
        for (int i = 0; i < seconds * 25; ++i) {
            const uint64_t pts = kStartPts + 3600ull * i;
            if (i % 10 == 0)
                writer.writeTables();
            writer.writePcr(pts - 900);
            for (const auto& pes : stream.nextPes(pts))
                writer.writePes(pes);
        }
        const std::string path = (folder_ / "subtitles.ts").string();
        EXPECT_TRUE(writer.saveTo(path));
        return path;
    }

    std::filesystem::path folder_;
};

TEST_F(SubtitleIntegration, FfmpegDecodesEveryDisplaySetOnTimeWithoutErrors) {
    SubtitleServiceConfig config;
    config.serviceName = "Telvana One";
    config.language = "fra";
    config.compositionPageId = 2;
    config.ancillaryPageId = 2;
    config.secondsPerSubtitle = 2;
    const std::string path = writeStream(config, 7);

    // Re-encoding forces a full decode of every display set.
    const std::string errors = testing::commandOutput(
        "ffmpeg -nostdin -v error -i " + path + " -map 0:s:0 -c:s dvbsub -f null - 2>&1");
    EXPECT_EQ(errors, "");

    const std::string streams =
        testing::commandOutput("ffprobe -v quiet -show_streams -of compact " + path);
    EXPECT_NE(streams.find("codec_name=dvb_subtitle"), std::string::npos) << streams;
    EXPECT_NE(streams.find("tag:language=fra"), std::string::npos) << streams;

    const std::string frames = testing::commandOutput(
        "ffprobe -v quiet -select_streams s -show_frames "
        "-show_entries subtitle=pts,num_rects -of csv=p=0 " + path);
    // Subtitle frame times are in microseconds; a set every 2 s, cleared after 4/3 s.
    std::string expected;
    for (int set = 0; set < 4; ++set) {
        const int64_t shown = (kStartPts * 100 / 9) + set * 2000000;
        expected += std::to_string(shown) + ",1\n";
        if (set < 3)
            expected += std::to_string(shown + 1333333) + ",0\n";
    }
    EXPECT_EQ(frames, expected);
}

} // namespace
} // namespace tsgen
