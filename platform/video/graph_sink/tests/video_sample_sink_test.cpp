#include "platform/video/graph_sink/video_sample_sink.h"
#include "platform/video/null_video_surface.h"
#include "platform/video/tests/video_test_support.h"

#include <gtest/gtest.h>

#include <thread>

using namespace telvana::video;
using namespace telvana::video::testing;
using namespace std::chrono_literals;
namespace graph = telvana::graph;

namespace {
graph::MediaType videoType(uint32_t width, uint32_t height, uint32_t ax, uint32_t ay, graph::Rect target = {}) {
    graph::MediaType type;
    type.kind = graph::MediaKind::VideoYuy2;
    type.video.width = width;
    type.video.height = height;
    type.video.aspectX = ax;
    type.video.aspectY = ay;
    type.video.target = target;
    return type;
}
constexpr int64_t kUnitsPerMs = graph::ReferenceClock::kUnitsPerMs;
} // namespace

TEST(VideoSampleSink, PicturesShowWhenDueWithTheAnnouncedFormat) {
    telvana::sys::ManualClock base; // sleeping moves it
    graph::ReferenceClock clock(base);
    NullVideoSurface surface({64, 48});
    VideoSampleSink sink(surface, &clock);

    const OwnedFrame green = solidFrame(32, 24, kGreen);
    const graph::MediaType type = videoType(32, 24, 4, 3);
    const int64_t due = clock.now() + 300 * kUnitsPerMs;
    ASSERT_TRUE(sink.deliver({green.bytes, due, due + 400000, &type}));
    EXPECT_GE(clock.now(), due) << "shown before its time";
    EXPECT_LT(clock.now(), due + 20 * kUnitsPerMs);
    EXPECT_EQ(surface.framesPresented(), 1u);
    EXPECT_TRUE(nearColour(surface.render().at(32, 24), kGreen.rgb));

    // A time stamp far ahead is not waited for.
    const int64_t before = clock.now();
    ASSERT_TRUE(sink.deliver({green.bytes, before + 60000 * kUnitsPerMs, 0, nullptr}));
    EXPECT_LT(clock.now(), before + 1 * kUnitsPerMs);

    // The format carries on; a picture too short for it and other kinds are refused.
    EXPECT_FALSE(sink.deliver({std::span(green.bytes).first(100), 0, 0, nullptr}));
    graph::MediaType pcm;
    pcm.kind = graph::MediaKind::AudioPcm;
    EXPECT_FALSE(sink.deliver({green.bytes, 0, 0, &pcm}));
    EXPECT_EQ(sink.picturesShown(), 2u);

    // The target rectangle of the media type crops what is shown: the
    // upper half red, the lower half blue, only the lower half visible.
    OwnedFrame halves = solidFrame(32, 24, kRed);
    const OwnedFrame blue = solidFrame(32, 24, kBlue);
    std::copy(blue.bytes.begin() + 12 * 64, blue.bytes.end(), halves.bytes.begin() + 12 * 64);
    const graph::MediaType cropped = videoType(32, 24, 4, 3, {0, 12, 32, 24});
    ASSERT_TRUE(sink.deliver({halves.bytes, 0, 0, &cropped}));
    const Rgb32Image shown = surface.render();
    EXPECT_TRUE(nearColour(shown.at(32, 24), kBlue.rgb));
    EXPECT_FALSE(nearColour(shown.at(32, 24), kRed.rgb));
}

TEST(VideoSampleSink, FlushEndsTheWaitAndDropsThePicture) {
    telvana::sys::ManualClock base(/*autoAdvanceOnSleep=*/false);
    graph::ReferenceClock clock(base);
    NullVideoSurface surface;
    VideoSampleSink sink(surface, &clock);
    const OwnedFrame frame = solidFrame(16, 16, kWhite);
    const graph::MediaType type = videoType(16, 16, 1, 1);
    bool delivered = false;
    std::thread streaming([&] { delivered = sink.deliver({frame.bytes, 500 * kUnitsPerMs, 0, &type}); });
    base.waitForSleepers(1);
    sink.flush();
    base.advance(10ms);
    streaming.join();
    EXPECT_TRUE(delivered);
    EXPECT_EQ(sink.picturesDropped(), 1u);
    EXPECT_EQ(surface.framesPresented(), 0u);
}

// Zapping: a picture marked presentAtOnce is shown on arrival however far its
// time is ahead; the next one, unmarked, waits for its own time as usual.
TEST(VideoSampleSink, PictureMarkedPresentAtOnceDoesNotWaitButTheNextDoes) {
    telvana::sys::ManualClock base(/*autoAdvanceOnSleep=*/false);
    graph::ReferenceClock clock(base);
    NullVideoSurface surface;
    VideoSampleSink sink(surface, &clock);
    const OwnedFrame frame = solidFrame(16, 16, kWhite);
    const graph::MediaType type = videoType(16, 16, 1, 1);
    const int64_t start = clock.now();
    const int64_t due = start + 1500 * kUnitsPerMs;

    graph::Sample first{frame.bytes, due, due + 400000, &type};
    first.presentAtOnce = true;
    ASSERT_TRUE(sink.deliver(first)); // would block forever if it waited: the clock stands still
    EXPECT_EQ(surface.framesPresented(), 1u);
    EXPECT_EQ(clock.now(), start);

    bool delivered = false;
    std::thread streaming([&] { delivered = sink.deliver({frame.bytes, due + 400000, due + 800000, nullptr}); });
    base.waitForSleepers(1);
    EXPECT_EQ(surface.framesPresented(), 1u) << "the second picture did not wait for its time";
    base.advance(1540ms);
    streaming.join();
    EXPECT_TRUE(delivered);
    EXPECT_EQ(surface.framesPresented(), 2u);
    EXPECT_GE(clock.now(), due + 400000);
}
