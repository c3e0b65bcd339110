// The Qt video surface drawn off screen and grabbed into an image, checked
// against the shared composition and against the colours it was given.
#include "platform/video/qt/video_widget.h"
#include "platform/video/tests/video_test_support.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using namespace telvana::video;
using namespace telvana::video::testing;

namespace {

constexpr uint32_t kOsdYellow = 0xF0E020;
constexpr uint32_t kOsdCyan = 0x20C0F0;

// A painting of the widget's size: key everywhere but a yellow block that
// reaches from the top margin into the picture, and a cyan frame with a key
// hole in the middle.
OsdPainting testPainting(int width, int height, uint32_t key) {
    std::vector<std::string> rows(size_t(height), std::string(size_t(width), 'k'));
    for (int y = 2; y < 30; ++y) rows[size_t(y)].replace(10, 40, std::string(40, 'a'));
    for (int y = 60; y < 100; ++y)
        for (int x = 90; x < 150; ++x) {
            const bool hole = y >= 70 && y < 90 && x >= 100 && x < 140;
            rows[size_t(y)][size_t(x)] = hole ? 'k' : 'b';
        }
    return paintingFromRows(rows, key, {kOsdYellow, kOsdCyan});
}

QImage grabbed(VideoWidget& widget) {
    QApplication::processEvents();
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Pixels next to the picture's edges may blend with the margin when Qt
// scales smoothly; everything else must agree exactly in colour.
bool besideEdge(const Rect& picture, int x, int y) {
    const bool nearColumn = std::abs(x - picture.left) <= 1 || std::abs(x - (picture.right - 1)) <= 1;
    const bool nearRow = std::abs(y - picture.top) <= 1 || std::abs(y - (picture.bottom - 1)) <= 1;
    return nearColumn || nearRow;
}

} // namespace

TEST(VideoWidget, GrabShowsPictureWithAspectAndOsdByColourKey) {
    VideoWidget widget;
    widget.resize(160, 120);
    widget.show();
    ASSERT_EQ(widget.outputSize(), (Size{160, 120}));

    const OwnedFrame red = solidFrame(64, 36, kRed, 16, 9);
    widget.presentFrame(red.frame);
    auto painting = std::make_shared<OsdPainting>(testPainting(160, 120, widget.colourKey()));
    widget.paintOsd(painting);
    widget.placeOsd(kWholeOutput);

    const QImage image = grabbed(widget);
    ASSERT_EQ(image.width(), 160);
    ASSERT_EQ(image.height(), 120);

    // 16:9 in 160 x 120: 90 rows from row 15.
    const Rect picture = fitAspect(64, 36, 16, 9, {0, 0, 160, 120});
    ASSERT_EQ(picture, (Rect{0, 15, 160, 105}));
    const Rgb32Image shared = renderOutput(nullptr, 0, 0, OsdLayer{painting, kWholeOutput}, 160, 120);
    int checked = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            if (besideEdge(picture, x, y)) continue;
            const uint32_t osd = painting->image.at(x, y) & 0xFFFFFF;
            const bool inPicture = x >= picture.left && x < picture.right && y >= picture.top && y < picture.bottom;
            const uint32_t expected = osd != widget.colourKey() ? osd : inPicture ? kRed.rgb : 0x000000;
            const uint32_t pixel = image.pixel(x, y);
            ASSERT_TRUE(nearColour(pixel, expected)) << "pixel " << x << "," << y << " is " << hex(pixel)
                                                     << ", expected " << hex(expected);
            // Outside the picture the shared composition (without a picture)
            // gives exactly what the widget shows.
            if (!inPicture) {
                ASSERT_EQ(pixel & 0xFFFFFF, shared.at(x, y) & 0xFFFFFF) << x << "," << y;
            }
            ++checked;
        }
    EXPECT_GT(checked, 160 * 120 * 9 / 10);
    // The key hole in the cyan frame shows the picture, the frame covers it.
    EXPECT_TRUE(nearColour(image.pixel(120, 80), kRed.rgb));
    EXPECT_TRUE(nearColour(image.pixel(92, 62), kOsdCyan));
    // The yellow block covers both the top margin and the picture below it.
    EXPECT_TRUE(nearColour(image.pixel(20, 5), kOsdYellow));
    EXPECT_TRUE(nearColour(image.pixel(20, 25), kOsdYellow));
    EXPECT_TRUE(nearColour(image.pixel(80, 5), 0x000000));
}

TEST(VideoWidget, PlacementStretchesTheOsdAndEmptyPlacementHidesIt) {
    VideoWidget widget;
    widget.resize(200, 150);
    widget.show();
    const OwnedFrame blue = solidFrame(40, 30, kBlue, 4, 3);
    // Frames come from the decoder's thread.
    std::thread decoder([&] { widget.presentFrame(blue.frame); });
    decoder.join();
    EXPECT_EQ(widget.framesPresented(), 1u);

    // A 2 x 2 painting: yellow, key / key, cyan, stretched over the right half.
    auto painting = std::make_shared<OsdPainting>(paintingFromRows({"ak", "kb"}, widget.colourKey(), {kOsdYellow, kOsdCyan}));
    widget.paintOsd(painting);
    widget.placeOsd({5000, 0, 10000, 10000});
    QImage image = grabbed(widget);
    const struct {
        int x, y;
        uint32_t rgb;
    } probes[] = {
        {20, 20, kBlue.rgb}, {20, 130, kBlue.rgb},     // left half: picture only
        {120, 30, kOsdYellow}, {180, 30, kBlue.rgb},   // top right: yellow, then key
        {120, 120, kBlue.rgb}, {180, 120, kOsdCyan},   // bottom right: key, then cyan
    };
    for (const auto& probe : probes)
        EXPECT_TRUE(nearColour(image.pixel(probe.x, probe.y), probe.rgb))
            << probe.x << "," << probe.y << " is " << hex(image.pixel(probe.x, probe.y));

    widget.placeOsd({});
    image = grabbed(widget);
    EXPECT_TRUE(nearColour(image.pixel(120, 30), kBlue.rgb));
    EXPECT_TRUE(nearColour(image.pixel(180, 120), kBlue.rgb));

    widget.clearFrame();
    image = grabbed(widget);
    EXPECT_TRUE(nearColour(image.pixel(100, 75), 0x000000));
}

int main(int argc, char** argv) {
    // No display on build machines: Qt draws into memory.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
