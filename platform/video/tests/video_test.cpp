#include "platform/video/file_video_surface.h"
#include "platform/video/image_files.h"
#include "platform/video/null_video_surface.h"
#include "platform/video/osd_composition.h"
#include "platform/video/video_surface.h"
#include "platform/video/tests/video_test_support.h"
#include "testsupport/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace telvana::video;
using namespace telvana::video::testing;
namespace fs = std::filesystem;

namespace {
constexpr uint32_t kKey = kDefaultColourKey;
constexpr uint32_t kOsdYellow = 0xF0E020;
constexpr uint32_t kOsdCyan = 0x20C0F0;
} // namespace

TEST(FitAspect, PictureKeepsItsShapeCentredInTheOutput) {
    const struct {
        uint32_t width, height, aspectX, aspectY;
        Rect area, expected;
    } cases[] = {
        {720, 576, 4, 3, {0, 0, 800, 600}, {0, 0, 800, 600}},
        {720, 576, 16, 9, {0, 0, 800, 600}, {0, 75, 800, 525}},   // letterbox
        {720, 576, 4, 3, {0, 0, 1000, 600}, {100, 0, 900, 600}},  // pillarbox
        {720, 576, 0, 0, {0, 0, 360, 360}, {0, 36, 360, 324}},    // square pixels
        {720, 576, 221, 100, {10, 20, 452, 220}, {10, 20, 452, 220}},
        {720, 576, 4, 3, {0, 0, 0, 100}, {}},
    };
    for (const auto& c : cases) {
        const Rect fitted = fitAspect(c.width, c.height, c.aspectX, c.aspectY, c.area);
        EXPECT_EQ(fitted, c.expected) << c.aspectX << ":" << c.aspectY << " in " << c.area.width() << "x"
                                      << c.area.height() << " gave " << fitted.left << "," << fitted.top << ","
                                      << fitted.right << "," << fitted.bottom;
    }
}

TEST(Yuy2ToRgb32, KnownColoursVisiblePartAndIncompleteFrames) {
    for (const YuvColour colour : {kWhite, kBlack, kRed, kGreen, kBlue}) {
        const OwnedFrame owned = solidFrame(6, 4, colour);
        const Rgb32Image image = yuy2ToRgb32(owned.frame);
        ASSERT_EQ(image.width, 6);
        ASSERT_EQ(image.height, 4);
        for (const uint32_t pixel : image.pixels)
            ASSERT_TRUE(nearColour(pixel, colour.rgb) && pixel >> 24 == 0xFF) << hex(pixel) << " for " << hex(colour.rgb);
    }

    // Top rows red, bottom rows blue, a stride with padding, and an odd
    // visible rectangle: the image must come out upright and cut.
    OwnedFrame owned = solidFrame(8, 6, kRed);
    std::vector<uint8_t> padded;
    const OwnedFrame blue = solidFrame(8, 6, kBlue);
    for (uint32_t row = 0; row < 6; ++row) {
        const auto& source = row < 3 ? owned.bytes : blue.bytes;
        padded.insert(padded.end(), source.begin() + row * 16, source.begin() + row * 16 + 16);
        padded.insert(padded.end(), 4, 0x80);
    }
    Yuy2Frame frame = owned.frame;
    frame.data = padded;
    frame.stride = 20;
    frame.visible = {1, 2, 6, 5};
    const Rgb32Image cut = yuy2ToRgb32(frame);
    ASSERT_EQ(cut.width, 5);
    ASSERT_EQ(cut.height, 3);
    for (int32_t x = 0; x < cut.width; ++x) {
        EXPECT_TRUE(nearColour(cut.at(x, 0), kRed.rgb)) << hex(cut.at(x, 0));
        EXPECT_TRUE(nearColour(cut.at(x, 2), kBlue.rgb)) << hex(cut.at(x, 2));
    }

    frame.visible = {};
    frame.data = std::span(padded).first(padded.size() - 5); // last row short of its pixels
    EXPECT_TRUE(yuy2ToRgb32(frame).empty());
    frame.data = std::span(padded).first(padded.size() - 4); // only the padding missing: fine
    EXPECT_FALSE(yuy2ToRgb32(frame).empty());
    // Sizes whose byte counts would wrap 32 bits are refused, not trusted.
    frame.width = 0x80000001;
    frame.stride = 0;
    EXPECT_FALSE(frame.complete());
}

TEST(ColourKey, PackedInEachOsdPixelFormat) {
    const struct {
        uint32_t rgb;
        OsdPixelFormat format;
        uint32_t packed;
    } cases[] = {
        {0x100010, OsdPixelFormat::Rgb32, 0x100010}, {0xFF8040, OsdPixelFormat::Rgb24, 0xFF8040},
        {0x100010, OsdPixelFormat::Rgb565, 0x1002},  {0xFF8040, OsdPixelFormat::Rgb565, 0xFC08},
        {0x100010, OsdPixelFormat::Rgb555, 0x0802},  {0xFF8040, OsdPixelFormat::Rgb555, 0x7E08},
        {0xFF8040, OsdPixelFormat::Rgb8, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(packColourKey(c.rgb, c.format), c.packed) << hex(c.rgb) << " format " << int(c.format);
}

// Output 16 x 12 (4:3); a 16:9 picture is 16 * 9 / 16 = 9 rows high, starting
// at (12 - 9) / 2 = 1: rows 1 to 9 show it, rows 0, 10 and 11 are margins.
class OsdCompositionTest : public ::testing::Test {
protected:
    static constexpr int32_t kWidth = 16, kHeight = 12;
    const Rect videoRect{0, 1, 16, 10};
    Rgb32Image picture{32, 18, kOpaque | 0x00A000};

    uint32_t under(int32_t x, int32_t y) const {
        return x >= videoRect.left && x < videoRect.right && y >= videoRect.top && y < videoRect.bottom
                   ? kOpaque | 0x00A000
                   : kOpaque;
    }
};

TEST_F(OsdCompositionTest, KeyShowsPictureOrMarginOtherPixelsShowOsd) {
    ASSERT_EQ(fitAspect(32, 18, 16, 9, {0, 0, kWidth, kHeight}), videoRect);
    // Rows 0 and 11 are margins; the OSD is key there except two pixels, and
    // its panel covers part of the picture.
    const std::vector<std::string> rows = {
        "kkkkkkkkkkkkkkab", "kkkkkkkkkkkkkkkk", "kkkaaaaaaaakkkkk", "kkkabbbbbbakkkkk",
        "kkkabkkkkbakkkkk", "kkkabkkkkbakkkkk", "kkkabbbbbbakkkkk", "kkkaaaaaaaakkkkk",
        "kkkkkkkkkkkkkkkk", "kkkkkkkkkkkkkkkk", "kkkkkkkkkkkkkkkk", "bkkkkkkkkkkkkkka",
    };
    OsdLayer layer;
    auto painting = std::make_shared<OsdPainting>(paintingFromRows(rows, kKey, {kOsdYellow, kOsdCyan}));
    layer.painting = painting;
    layer.placement = kWholeOutput;
    const Rgb32Image output = renderOutput(&picture, 16, 9, layer, kWidth, kHeight);
    ASSERT_EQ(output.width, kWidth);
    ASSERT_EQ(output.height, kHeight);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            const char c = rows[size_t(y)][size_t(x)];
            const uint32_t expected = c == 'k' ? under(x, y) : kOpaque | (c == 'a' ? kOsdYellow : kOsdCyan);
            ASSERT_EQ(output.at(x, y), expected) << "pixel " << x << "," << y;
        }

    // Hidden OSD (empty placement) and no picture.
    layer.placement = {};
    const Rgb32Image plain = renderOutput(&picture, 16, 9, layer, kWidth, kHeight);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) ASSERT_EQ(plain.at(x, y), under(x, y)) << x << "," << y;
    layer.placement = kWholeOutput;
    const Rgb32Image noPicture = renderOutput(nullptr, 0, 0, layer, kWidth, kHeight);
    EXPECT_EQ(noPicture.at(0, 5), kOpaque);
    EXPECT_EQ(noPicture.at(14, 0), kOpaque | kOsdYellow);
}

TEST_F(OsdCompositionTest, OversizedOsdIsStretchedIntoItsPlacementAndCoversMargins) {
    // A painting twice the output's size, one colour per quadrant except a
    // key quadrant: stretched into the whole output each quadrant lands on
    // 8 x 6 output pixels, margins included.
    std::vector<std::string> rows(24, std::string(32, 'k'));
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) rows[size_t(y)][size_t(x)] = y < 12 ? (x < 16 ? 'a' : 'k') : (x < 16 ? 'b' : 'a');
    OsdLayer layer;
    layer.painting = std::make_shared<OsdPainting>(paintingFromRows(rows, kKey, {kOsdYellow, kOsdCyan}));
    layer.placement = kWholeOutput;
    const Rgb32Image output = renderOutput(&picture, 16, 9, layer, kWidth, kHeight);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            const uint32_t expected = y < 6 ? (x < 8 ? kOpaque | kOsdYellow : under(x, y))
                                            : kOpaque | (x < 8 ? kOsdCyan : kOsdYellow);
            ASSERT_EQ(output.at(x, y), expected) << "pixel " << x << "," << y;
        }

    // Placed in the right half only: the left half shows the picture alone.
    layer.placement = {5000, 0, 10000, 10000};
    const Rgb32Image half = renderOutput(&picture, 16, 9, layer, kWidth, kHeight);
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < 8; ++x) ASSERT_EQ(half.at(x, y), under(x, y)) << x << "," << y;
        ASSERT_EQ(half.at(9, 8), kOpaque | kOsdCyan);
        ASSERT_EQ(half.at(13, 2), under(13, 2));
    }
}

TEST(KeyToTransparent, OnlyKeyPixelsLoseTheirAlpha) {
    const OsdPainting painting = paintingFromRows({"kab", "bak"}, kKey, {kOsdYellow, kKey ^ 1});
    const Rgb32Image masked = keyToTransparent(painting);
    EXPECT_EQ(masked.at(0, 0), 0u);
    EXPECT_EQ(masked.at(1, 0), kOpaque | kOsdYellow);
    EXPECT_EQ(masked.at(2, 0), kOpaque | (kKey ^ 1)) << "a colour next to the key is not the key";
    EXPECT_EQ(masked.at(2, 1), 0u);
}

class FileSurfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::path(::testing::TempDir()) / ("frames-" + std::to_string(::getpid()) + "-" +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

TEST_F(FileSurfaceTest, WritesChosenFramesAtDisplaySizeWithOsd) {
    FileSurfaceOptions options;
    options.folder = folder_;
    options.firstFrame = 1;
    options.every = 2;
    options.maxFiles = 2;
    FileVideoSurface surface(options);
    const OwnedFrame red = solidFrame(48, 36, kRed, 16, 9), blue = solidFrame(48, 36, kBlue, 16, 9);
    // An OSD with a cyan top-left 4 x 4 block and key elsewhere.
    std::vector<std::string> rows(36, std::string(64, 'k'));
    for (int y = 0; y < 4; ++y) rows[size_t(y)].replace(0, 4, "bbbb");
    surface.paintOsd(std::make_shared<OsdPainting>(paintingFromRows(rows, kKey, {kOsdYellow, kOsdCyan})));
    surface.placeOsd(kWholeOutput);
    for (int i = 0; i < 7; ++i) surface.presentFrame(i % 2 ? blue.frame : red.frame);

    EXPECT_EQ(surface.framesPresented(), 7u);
    const auto files = surface.files();
    ASSERT_EQ(files, (std::vector<fs::path>{folder_ / "frame-000001.ppm", folder_ / "frame-000003.ppm"}));
    for (const auto& file : files) {
        const auto image = readPpm(file);
        ASSERT_TRUE(image) << file;
        EXPECT_EQ(image->width, 64) << "36 rows at 16:9 are 64 wide";
        EXPECT_EQ(image->height, 36);
        EXPECT_TRUE(nearColour(image->at(30, 20), kBlue.rgb)) << hex(image->at(30, 20));
        EXPECT_EQ(rgbOf(image->at(1, 1)), kOsdCyan);
    }

    FileSurfaceOptions jpegOptions;
    jpegOptions.folder = folder_;
    jpegOptions.prefix = "shot-";
    jpegOptions.format = FileSurfaceOptions::Format::Jpeg;
    jpegOptions.outputSize = {100, 50};
    FileVideoSurface jpegSurface(jpegOptions);
    jpegSurface.presentFrame(red.frame);
    ASSERT_EQ(jpegSurface.files().size(), 1u);
    const auto bytes = telvana::testsupport::readFileBytes(jpegSurface.files()[0]);
    ASSERT_GT(bytes.size(), 4u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);

    FileSurfaceOptions nowhere;
    nowhere.folder = folder_ / "missing";
    FileVideoSurface failing(nowhere);
    failing.presentFrame(red.frame);
    EXPECT_EQ(failing.failures(), 1u);
    EXPECT_TRUE(failing.files().empty());
}

TEST(NullVideoSurface, KeepsPictureAndOsdAndDropsIncompleteFrames) {
    NullVideoSurface surface({32, 24});
    OwnedFrame frame = solidFrame(16, 12, kGreen);
    surface.presentFrame(frame.frame);
    Yuy2Frame broken = frame.frame;
    broken.data = std::span(frame.bytes).first(10);
    surface.presentFrame(broken);
    EXPECT_EQ(surface.framesPresented(), 1u);
    EXPECT_TRUE(nearColour(surface.render().at(16, 12), kGreen.rgb));
    surface.clearFrame();
    EXPECT_EQ(surface.render().at(16, 12), kOpaque);
}
