// The pictures the surfaces draw, checked against ffmpeg's own conversion of
// the same YUY2 data and read back by ffprobe.
#include "platform/video/file_video_surface.h"
#include "platform/video/image_files.h"
#include "platform/video/video_frame.h"
#include "testsupport/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

using namespace telvana::video;
using namespace telvana::testsupport;
namespace fs = std::filesystem;

class VideoAgainstFfmpeg : public ::testing::Test {
protected:
    void SetUp() override {
        if (!programAvailable("ffmpeg") || !programAvailable("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe missing";
        folder_ = fs::path(::testing::TempDir()) / ("video-int-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    fs::path folder_;
};

TEST_F(VideoAgainstFfmpeg, RgbOfYuy2PicturesMatchesFfmpegAndFilesReadBack) {
    const fs::path raw = folder_ / "bars.yuy2", reference = folder_ / "bars.ppm";
    // A busy picture: colour bars, gradients and moving text.
    ASSERT_EQ(runQuietly("ffmpeg -v error -y -f lavfi -i testsrc2=s=720x576:r=25 -frames:v 1 -pix_fmt yuyv422 "
                         "-f rawvideo " + raw.string()), 0);
    ASSERT_EQ(runQuietly("ffmpeg -v error -y -f rawvideo -pix_fmt yuyv422 -s 720x576 -i " + raw.string() +
                         " -vf scale=in_range=tv:in_color_matrix=bt601:flags=accurate_rnd+full_chroma_int"
                         " -pix_fmt rgb24 " + reference.string()), 0);
    const std::vector<uint8_t> bytes = readFileBytes(raw);
    ASSERT_EQ(bytes.size(), 720u * 576u * 2u);
    const auto expected = readPpm(reference);
    ASSERT_TRUE(expected);

    Yuy2Frame frame;
    frame.data = bytes;
    frame.width = 720;
    frame.height = 576;
    const Rgb32Image ours = yuy2ToRgb32(frame);
    ASSERT_EQ(ours.width, expected->width);
    ASSERT_EQ(ours.height, expected->height);
    // Chroma is shared by pixel pairs: ffmpeg interpolates it, we repeat it,
    // so colour edges may differ; everything else must agree closely.
    uint64_t totalDifference = 0, farOff = 0;
    for (size_t i = 0; i < ours.pixels.size(); ++i)
        for (int shift : {0, 8, 16}) {
            const int difference = std::abs(int(ours.pixels[i] >> shift & 0xFF) - int(expected->pixels[i] >> shift & 0xFF));
            totalDifference += uint64_t(difference);
            if (difference > 24) ++farOff;
        }
    const double mean = double(totalDifference) / double(ours.pixels.size() * 3);
    EXPECT_LT(mean, 2.0) << "mean difference per component";
    EXPECT_LT(farOff, ours.pixels.size() * 3 / 100) << "components far off";

    // The file surface at 16:9: ffprobe reads the JPEG it writes at display size.
    FileSurfaceOptions options;
    options.folder = folder_;
    options.format = FileSurfaceOptions::Format::Jpeg;
    FileVideoSurface surface(options);
    frame.aspectX = 16;
    frame.aspectY = 9;
    surface.presentFrame(frame);
    ASSERT_EQ(surface.files().size(), 1u);
    const std::string probe = commandOutput("ffprobe -v error -show_entries stream=codec_name,width,height "
                                            "-of default=noprint_wrappers=1 " + surface.files()[0].string());
    EXPECT_NE(probe.find("codec_name=mjpeg"), std::string::npos) << probe;
    EXPECT_NE(probe.find("width=1024"), std::string::npos) << probe;
    EXPECT_NE(probe.find("height=576"), std::string::npos) << probe;
}
