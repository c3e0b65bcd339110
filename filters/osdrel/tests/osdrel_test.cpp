#include "filters/osdrel/osd_control.h"
#include "filters/osdrel/src/osd_painting.h"
#include "filters/osdrel/src/osdrel_filter.h"
#include "platform/graph/graph.h"
#include "platform/sys/clock.h"
#include "platform/video/null_video_surface.h"
#include "utilon/bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <filesystem>
#include <thread>
#include <unistd.h>

using namespace telvana::osdrel;
using telvana::video::OsdPixelFormat;
using telvana::video::OsdPlacement;
using telvana::video::Rect;
using telvana::video::kOpaque;
using telvana::video::kWholeOutput;
using namespace std::chrono_literals;
namespace graph = telvana::graph;
namespace video = telvana::video;

namespace {

constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);

// A DIB whose pixel at (x, y from the top) encodes its position, so that any
// misplaced, flipped or shifted copy shows.
struct TestBitmap {
    static constexpr int kOwnSize = INT32_MIN;
    explicit TestBitmap(int width, int height, int bits = 32, int dimensionX = kOwnSize, int dimensionY = kOwnSize) {
        uint8_t* pixels = nullptr;
        dib = NewDIB(width, height, bits, &pixels);
        const uint32_t stride = GetDIBStride(dib);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* p = pixels + size_t(height - 1 - y) * stride + size_t(x) * (bits / 8);
                if (bits == 16) {
                    const uint16_t value = uint16_t((x & 0x1F) << 10 | (y & 0x1F) << 5 | 0x11);
                    p[0] = uint8_t(value);
                    p[1] = uint8_t(value >> 8);
                } else {
                    p[0] = 0x33;                 // blue
                    p[1] = uint8_t(y);           // green
                    p[2] = uint8_t(x);           // red
                }
            }
        bitmap = {dib, dimensionX == kOwnSize ? width : dimensionX, dimensionY == kOwnSize ? height : dimensionY};
    }
    ~TestBitmap() { FreeDIB(&dib); }
    static uint32_t expected(int x, int y) { return kOpaque | uint32_t(x) << 16 | uint32_t(y) << 8 | 0x33; }

    DIB* dib = nullptr;
    OsdBitmap bitmap{};
};

// A surface that lets a test wait for the filter's repaints and choose the
// pixel format of the OSD connection.
class WatchedSurface : public video::NullVideoSurface {
public:
    explicit WatchedSurface(OsdPixelFormat format = OsdPixelFormat::Rgb32, uint32_t key = video::kDefaultColourKey)
        : format_(format), key_(key) {}
    OsdPixelFormat osdPixelFormat() const override { return format_; }
    uint32_t colourKey() const override { return key_; }
    void placeOsd(const OsdPlacement& placement) override {
        NullVideoSurface::placeOsd(placement);
        std::lock_guard lock(mutex_);
        ++placements_;
    }
    uint64_t placements() const {
        std::lock_guard lock(mutex_);
        return placements_;
    }

private:
    OsdPixelFormat format_;
    uint32_t key_;
    mutable std::mutex mutex_;
    uint64_t placements_ = 0;
};

// A clock whose time only moves by hand, that counts the worker's sleeps:
// when sleep n + 1 has begun, pass n is over.
class PassClock : public telvana::sys::Clock {
public:
    std::chrono::nanoseconds now() const override { return inner_.now(); }
    void sleepFor(std::chrono::nanoseconds duration) override {
        {
            std::lock_guard lock(mutex_);
            ++sleeps_;
        }
        changed_.notify_all();
        inner_.sleepFor(duration);
    }
    void waitForSleep(uint64_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return sleeps_ >= count; });
    }
    uint64_t sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }
    // One more pass: wakes the worker and waits until it sleeps again.
    void nextPass() {
        const uint64_t before = sleeps();
        // Only once the worker is inside the manual clock has it fixed its
        // wake-up time; advancing earlier would move that time along too.
        inner_.waitForSleepers(1);
        inner_.advance(OsdrelFilter::kPassInterval);
        waitForSleep(before + 1);
    }
    void advance(std::chrono::nanoseconds duration) { inner_.advance(duration); }

private:
    telvana::sys::ManualClock inner_{false};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t sleeps_ = 0;
};

OsdGeometryCommand geometry(video::VideoSurface* surface, const OsdWindowRect* rect) {
    return OsdGeometryCommand{surface, rect, nullptr, 1, 0, 0, 0, 0};
}

} // namespace

TEST(OsdColourKey, ConvertedFromEachPixelFormat) {
    const struct {
        OsdPixelFormat format;
        uint32_t mixerKey;
        ColourKeyAnswer answer;
    } cases[] = {
        {OsdPixelFormat::Rgb32, 0x00FF8040, {0x4080FF, 0x00FF8040}},
        {OsdPixelFormat::Rgb24, 0x00100010, {0x100010, 0x00100010}},
        {OsdPixelFormat::Rgb555, 0x0802, {0x100010, 0x08020802}},
        {OsdPixelFormat::Rgb555, 0xFFFF, {0xF8F8F8, 0x7FFF7FFF}},  // bit 15 is no colour
        {OsdPixelFormat::Rgb565, 0x1002, {0x100010, 0x10021002}},
        {OsdPixelFormat::Rgb565, 0xFC08, {0x4080F8, 0xFC08FC08}},
        {OsdPixelFormat::Rgb565, 0x12345678, {0xC0CC50, 0x56785678}}, // only the low 16 bits count
        {OsdPixelFormat::Rgb8, 0x1234, {0, 0}},
    };
    for (const auto& c : cases) {
        const ColourKeyAnswer answer = convertColourKey(c.format, c.mixerKey);
        EXPECT_EQ(answer.colourRef, c.answer.colourRef) << "format " << int(c.format) << " key " << std::hex << c.mixerKey;
        EXPECT_EQ(answer.mixerValue, c.answer.mixerValue) << "format " << int(c.format) << " key " << std::hex << c.mixerKey;
    }
}

TEST(OsdColourKey, QueryAsksTheConnectedSurface) {
    OsdrelFilter filter;
    uint32_t words[2] = {7, 7};
    EXPECT_EQ(filter.Query(kQueryColourKey, words), 0);
    EXPECT_EQ(words[0], 0u) << "no window yet: key 0";
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(filter.Query(kQueryColourKey, nullptr), kFail);
    EXPECT_EQ(filter.Query(1, words), kFail);

    const struct {
        OsdPixelFormat format;
        uint32_t key;
        uint32_t word0, word1;
    } cases[] = {
        {OsdPixelFormat::Rgb32, 0x102030, 0x302010, 0x102030},
        {OsdPixelFormat::Rgb565, 0x100010, 0x100010, 0x10021002},
        {OsdPixelFormat::Rgb555, 0xFF00FF, 0xF800F8, 0x7C1F7C1F},
        {OsdPixelFormat::Rgb8, 0x100010, 0, 0},
    };
    for (const auto& c : cases) {
        WatchedSurface surface(c.format, c.key);
        const OsdGeometryCommand command = geometry(&surface, nullptr);
        ASSERT_EQ(filter.Command(kCommandGeometry, const_cast<OsdGeometryCommand*>(&command)), 0);
        ASSERT_EQ(filter.Query(kQueryColourKey, words), 0);
        EXPECT_EQ(words[0], c.word0) << "format " << int(c.format);
        EXPECT_EQ(words[1], c.word1) << "format " << int(c.format);
    }
}

TEST(OsdMediaTypes, FourRgbFormatsByPositionThenNone) {
    const struct {
        OsdPixelFormat format;
        uint16_t bits;
        uint32_t red, green, blue;
    } expected[] = {
        {OsdPixelFormat::Rgb32, 32, 0, 0, 0},
        {OsdPixelFormat::Rgb24, 24, 0, 0, 0},
        {OsdPixelFormat::Rgb565, 16, 0xF800, 0x07E0, 0x001F},
        {OsdPixelFormat::Rgb555, 16, 0x7C00, 0x03E0, 0x001F},
    };
    for (int position = 0; position < 4; ++position) {
        const auto type = offeredOsdMediaType(position);
        ASSERT_TRUE(type) << position;
        EXPECT_EQ(type->format, expected[position].format);
        EXPECT_EQ(type->bitCount, expected[position].bits);
        EXPECT_EQ(type->redMask, expected[position].red);
        EXPECT_EQ(type->greenMask, expected[position].green);
        EXPECT_EQ(type->blueMask, expected[position].blue);
        EXPECT_EQ(type->width, 352);
        EXPECT_EQ(type->height, 288);
        EXPECT_EQ(type->imageSize, 352u * 288u * expected[position].bits / 8);
        EXPECT_TRUE(acceptsOsdMediaType(*type));
    }
    EXPECT_FALSE(offeredOsdMediaType(4));
    EXPECT_FALSE(offeredOsdMediaType(-1));
    OsdMediaType variable = *offeredOsdMediaType(0);
    variable.fixedSizeSamples = false;
    EXPECT_FALSE(acceptsOsdMediaType(variable));
    OsdMediaType formatless = *offeredOsdMediaType(2);
    formatless.hasFormatBlock = false;
    EXPECT_FALSE(acceptsOsdMediaType(formatless));
    OsdMediaType eightBit = *offeredOsdMediaType(0);
    eightBit.format = OsdPixelFormat::Rgb8;
    EXPECT_TRUE(acceptsOsdMediaType(eightBit));
}

TEST(OsdRepaintPlan, CentringMarginsAndTheCasesThatPaintNothing) {
    TestBitmap small(40, 20), big(8, 8, 32, 200, 100), empty(8, 8, 32, 0, 0), odd(8, 8, 32, 31, 21);
    TestBitmap negative(8, 8, 32, -10, 20);
    OsdBitmap unreadable{nullptr, 40, 20};
    using Kind = RepaintPlan::Kind;
    const OsdWindowRect window{0, 0, 100, 80};
    const uint32_t key = 0x100010;   // as a colour value: red in the low byte
    const uint32_t fill = 0x0000FF;  // red
    const struct {
        const char* name;
        RepaintInput input;
        Kind kind;
        Rect copy;
        std::vector<Rect> fills;
        uint32_t fillRgb;
    } cases[] = {
        {"centred with four margins", {true, window, kWholeOutput, &small.bitmap, false, fill, key}, Kind::Bitmap,
         {30, 30, 70, 50}, {{0, 0, 30, 80}, {0, 0, 100, 30}, {0, 50, 100, 80}, {70, 0, 100, 80}}, 0x100010},
        {"fill colour instead of key", {true, window, kWholeOutput, &small.bitmap, true, fill, key}, Kind::Bitmap,
         {30, 30, 70, 50}, {{0, 0, 30, 80}, {0, 0, 100, 30}, {0, 50, 100, 80}, {70, 0, 100, 80}}, 0xFF0000},
        {"larger than the window: no margins", {true, window, kWholeOutput, &big.bitmap, false, 0, key},
         Kind::Bitmap, {0, 0, 100, 80}, {}, 0x100010},
        {"odd sizes truncate", {true, {0, 0, 101, 81}, kWholeOutput, &odd.bitmap, false, 0, key}, Kind::Bitmap,
         {35, 30, 66, 51}, {{0, 0, 35, 81}, {0, 0, 101, 30}, {0, 51, 101, 81}, {66, 0, 101, 81}}, 0x100010},
        {"window not at the origin", {true, {10, 20, 110, 100}, kWholeOutput, &small.bitmap, false, 0, key},
         Kind::Bitmap, {30, 30, 70, 50}, {{0, 0, 30, 80}, {0, 0, 100, 30}, {0, 50, 100, 80}, {70, 0, 100, 80}},
         0x100010},
        {"zero dimension: black", {true, window, kWholeOutput, &empty.bitmap, false, fill, key}, Kind::Black, {},
         {{0, 0, 100, 80}}, 0},
        {"negative dimension: black", {true, window, kWholeOutput, &negative.bitmap, false, fill, key}, Kind::Black,
         {}, {{0, 0, 100, 80}}, 0},
        {"no bitmap", {true, window, kWholeOutput, nullptr, false, 0, key}, Kind::Nothing, {}, {}, 0},
        {"unreadable bitmap", {true, window, kWholeOutput, &unreadable, false, 0, key}, Kind::Nothing, {}, {}, 0},
        {"empty placement", {true, window, {0, 0, 0, 0}, &small.bitmap, false, 0, key}, Kind::Nothing, {}, {}, 0},
        {"no window", {false, window, kWholeOutput, &small.bitmap, false, 0, key}, Kind::Nothing, {}, {}, 0},
        {"empty window", {true, {0, 0, 0, 80}, kWholeOutput, &small.bitmap, false, 0, key}, Kind::Nothing, {}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RepaintPlan plan = planRepaint(c.input);
        EXPECT_EQ(plan.kind, c.kind);
        if (plan.kind == Kind::Nothing) continue;
        EXPECT_EQ(plan.windowWidth, c.input.window.right - c.input.window.left);
        EXPECT_EQ(plan.windowHeight, c.input.window.bottom - c.input.window.top);
        EXPECT_EQ(plan.copy, c.copy) << plan.copy.left << "," << plan.copy.top << "," << plan.copy.right << ","
                                     << plan.copy.bottom;
        EXPECT_EQ(plan.fills, c.fills);
        EXPECT_EQ(plan.fillRgb, c.fillRgb);
    }
}

TEST(OsdPaint, BitmapFromItsTopLeftCornerMarginsInKeyAndCutWhenLarger) {
    const uint32_t key = 0x100010;
    // 24 x 10 bitmap in a 40 x 30 window: copy at (8, 10).
    TestBitmap bitmap(24, 10, 24);
    RepaintInput input{true, {0, 0, 40, 30}, kWholeOutput, &bitmap.bitmap, false, 0, key};
    auto painting = paint(planRepaint(input), &bitmap.bitmap, key);
    ASSERT_TRUE(painting);
    EXPECT_EQ(painting->colourKey, key);
    ASSERT_EQ(painting->image.width, 40);
    ASSERT_EQ(painting->image.height, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const bool inside = x >= 8 && x < 32 && y >= 10 && y < 20;
            ASSERT_EQ(painting->image.at(x, y), inside ? TestBitmap::expected(x - 8, y - 10) : kOpaque | key)
                << x << "," << y;
        }

    // 60 x 50 in 40 x 30: the copy starts at the bitmap's top-left corner, so
    // its right and bottom parts are cut.
    TestBitmap large(60, 50);
    input.bitmap = &large.bitmap;
    painting = paint(planRepaint(input), &large.bitmap, key);
    ASSERT_TRUE(painting);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(painting->image.at(x, y), TestBitmap::expected(x, y)) << x << "," << y;

    // A stored dimension larger than the pixels: only real pixels are read,
    // the rest of the copy area stays key.
    TestBitmap shortOne(10, 4, 32, 20, 10);
    input.bitmap = &shortOne.bitmap;
    painting = paint(planRepaint(input), &shortOne.bitmap, key);
    ASSERT_TRUE(painting);
    EXPECT_EQ(painting->image.at(10, 10), TestBitmap::expected(0, 0));
    EXPECT_EQ(painting->image.at(19, 13), TestBitmap::expected(9, 3));
    EXPECT_EQ(painting->image.at(20, 10), kOpaque | key);
    EXPECT_EQ(painting->image.at(10, 14), kOpaque | key);

    // 16-bit pixels read as 5-5-5 times 8.
    TestBitmap sixteen(4, 4, 16);
    input.bitmap = &sixteen.bitmap;
    painting = paint(planRepaint(input), &sixteen.bitmap, key);
    ASSERT_TRUE(painting);
    EXPECT_EQ(painting->image.at(18 + 3, 13 + 2), kOpaque | uint32_t(3 << 3) << 16 | uint32_t(2 << 3) << 8 | 0x88);

    // Black when nothing of the bitmap reaches the window.
    TestBitmap none(4, 4, 32, 0, 0);
    input.bitmap = &none.bitmap;
    painting = paint(planRepaint(input), &none.bitmap, key);
    ASSERT_TRUE(painting);
    EXPECT_TRUE(std::all_of(painting->image.pixels.begin(), painting->image.pixels.end(),
                            [](uint32_t p) { return p == kOpaque; }));
}

class OsdrelWorkerTest : public ::testing::Test {
protected:
    void TearDown() override { stop(); }
    void start() {
        ASSERT_TRUE(filter.setState(graph::FilterState::Running));
        clock.waitForSleep(1);
    }
    // Stopping waits for the worker, which sleeps on the manual clock:
    // keep time moving until it has left.
    void stop() {
        std::atomic<bool> stopped{false};
        std::thread stopper([&] {
            filter.setState(graph::FilterState::Stopped);
            stopped = true;
        });
        while (!stopped) {
            clock.advance(OsdrelFilter::kPassInterval);
            std::this_thread::yield();
        }
        stopper.join();
    }
    int32_t sendGeometry() {
        OsdGeometryCommand command = geometry(&surface, &rect);
        return filter.Command(kCommandGeometry, &command);
    }
    int32_t sendBitmap(const OsdBitmap* bitmap, const OsdPlacement* placement = nullptr, uint32_t useFill = 0,
                       uint32_t fill = 0) {
        OsdBitmapCommand command{bitmap, placement, useFill, fill};
        return filter.Command(kCommandBitmap, &command);
    }

    OsdrelWorkerTest() { surface.setOutputSize({rect.right, rect.bottom}); }

    PassClock clock;
    OsdrelFilter filter{clock};
    WatchedSurface surface;
    OsdWindowRect rect{0, 0, 64, 48};
};

TEST_F(OsdrelWorkerTest, CommandsWithinOnePassCauseOneRepaint) {
    TestBitmap bitmap(16, 8);
    start();
    clock.nextPass();
    EXPECT_EQ(filter.repaints(), 0u) << "nothing changed yet";
    ASSERT_EQ(sendGeometry(), 0);
    ASSERT_EQ(sendBitmap(&bitmap.bitmap), 0);
    EXPECT_EQ(surface.osdPaintings(), 0u) << "commands only take effect on the worker's pass";
    clock.nextPass();
    EXPECT_EQ(filter.repaints(), 1u);
    EXPECT_EQ(surface.osdPaintings(), 1u);
    EXPECT_EQ(surface.placements(), 1u);
    const video::OsdLayer layer = surface.osd();
    EXPECT_EQ(layer.placement, kWholeOutput);
    ASSERT_TRUE(layer.painting);
    EXPECT_EQ(layer.painting->image.at(24, 20), TestBitmap::expected(0, 0));
    EXPECT_EQ(layer.painting->image.at(0, 0), kOpaque | video::kDefaultColourKey);
    clock.nextPass();
    clock.nextPass();
    EXPECT_EQ(filter.repaints(), 1u) << "no change, no repaint";

    // What the window then shows: the picture through the key, the bitmap over it.
    const video::Rgb32Image shown = surface.render();
    EXPECT_EQ(shown.at(24, 20), TestBitmap::expected(0, 0));
    EXPECT_EQ(shown.at(2, 2), kOpaque) << "key over no picture: black";
}

TEST_F(OsdrelWorkerTest, NullBitmapHidesTheOsdAndPlacementAndFillAreKept) {
    TestBitmap bitmap(16, 8);
    start();
    ASSERT_EQ(sendGeometry(), 0);
    const OsdPlacement lowerHalf{0, 5000, 10000, 10000};
    ASSERT_EQ(sendBitmap(&bitmap.bitmap, &lowerHalf, 1, 0x00FF00), 0);
    clock.nextPass();
    ASSERT_EQ(surface.osdPaintings(), 1u);
    EXPECT_EQ(surface.osd().placement, lowerHalf);
    EXPECT_EQ(surface.osd().painting->image.at(0, 0), kOpaque | 0x00FF00) << "fill colour around the bitmap";

    // Null bitmap: placement becomes empty, fill is forced off, nothing is painted.
    ASSERT_EQ(sendBitmap(nullptr, nullptr, 1, 0x0000FF), 0);
    clock.nextPass();
    EXPECT_EQ(filter.repaints(), 2u);
    EXPECT_EQ(surface.osdPaintings(), 1u);
    EXPECT_EQ(surface.placements(), 2u);
    EXPECT_TRUE(surface.osd().placement.empty());
    EXPECT_FALSE(surface.osd().visible());

    // The bitmap back without a placement: the whole output, key around it.
    ASSERT_EQ(sendBitmap(&bitmap.bitmap), 0);
    clock.nextPass();
    EXPECT_EQ(surface.osd().placement, kWholeOutput);
    EXPECT_EQ(surface.osd().painting->image.at(0, 0), kOpaque | video::kDefaultColourKey);

    // A geometry command with neither window nor rectangle keeps both but
    // still repaints.
    OsdGeometryCommand keep = geometry(nullptr, nullptr);
    ASSERT_EQ(filter.Command(kCommandGeometry, &keep), 0);
    clock.nextPass();
    EXPECT_EQ(surface.osdPaintings(), 3u);
    EXPECT_EQ(surface.osd().painting->image.width, 64);
}

TEST_F(OsdrelWorkerTest, CommandsWhileStoppedApplyOnceRunningAndBadCommandsFail) {
    TestBitmap bitmap(10, 10);
    EXPECT_EQ(filter.Command(kCommandGeometry, nullptr), kFail);
    EXPECT_EQ(filter.Command(kCommandBitmap, nullptr), kFail);
    OsdBitmapCommand command{&bitmap.bitmap, nullptr, 0, 0};
    EXPECT_EQ(filter.Command(2, &command), kFail);
    ASSERT_EQ(sendGeometry(), 0);
    ASSERT_EQ(sendBitmap(&bitmap.bitmap), 0);
    EXPECT_EQ(surface.osdPaintings(), 0u);
    start(); // the first pass ran before the first sleep
    EXPECT_EQ(filter.repaints(), 1u);
    EXPECT_EQ(surface.osdPaintings(), 1u);
}

TEST(OsdrelFilter, GraphFaceAndModuleEntryPoints) {
    OsdrelFilter filter;
    EXPECT_EQ(filter.classId(), kOsdClassId);
    EXPECT_EQ(filter.outputPins(), std::vector<std::string>{kOsdPin});
    EXPECT_TRUE(filter.connect(kOsdPin, nullptr));
    EXPECT_FALSE(filter.connect("VID", nullptr));
    EXPECT_EQ(filter.queryInterface(kOsdControlInterfaceId), static_cast<IOsdControl*>(&filter));
    EXPECT_EQ(filter.queryInterface("{00000000-0000-0000-0000-000000000000}"), nullptr);
    EXPECT_EQ(filter.clock(), nullptr);

    // The module as the kernel finds it: registered by absolute path, created by class id.
    const std::string module = std::string(TELVANA_BINARY_DIR) + "/lib/osdrel.so";
    const std::string registry = ::testing::TempDir() + "/osdrel-registry-" + std::to_string(::getpid()) + ".ini";
    graph::FilterRegistry filters(registry);
    ASSERT_EQ(filters.registerModule(module), graph::RegistryError::None) << module;
    graph::RegistryError error = graph::RegistryError::None;
    std::unique_ptr<graph::Filter> created = filters.createFilter(kOsdClassId, &error);
    ASSERT_NE(created, nullptr) << graph::registryErrorText(error);
    auto* control = static_cast<IOsdControl*>(created->queryInterface(kOsdControlInterfaceId));
    ASSERT_NE(control, nullptr);
    uint32_t words[2] = {1, 1};
    EXPECT_EQ(control->Query(kQueryColourKey, words), 0);
    EXPECT_TRUE(created->setState(graph::FilterState::Running));
    EXPECT_TRUE(created->setState(graph::FilterState::Stopped));
    created.reset();
    std::filesystem::remove(registry);
}
