#pragma once
// The decoder's picture pin as the filter layer sees it: a sample sink that
// shows each YUY2 picture on a video surface when its start time has come
// on the reference clock.
#include "platform/graph/graph.h"
#include "platform/video/video_surface.h"

#include <atomic>
#include <chrono>

namespace telvana::video {

class VideoSampleSink final : public graph::SampleSink {
public:
    // Longest a picture waits for its time; one further ahead is a stale or
    // broken time stamp, and is shown at once.
    static constexpr std::chrono::milliseconds kMaxWait{2000};

    // Without a clock every picture is shown as it arrives.
    explicit VideoSampleSink(VideoSurface& surface, graph::ReferenceClock* clock = nullptr)
        : surface_(surface), clock_(clock) {}

    // Waits (in short steps, so that flush() ends it) until the sample is
    // due, then presents it; one marked presentAtOnce is presented at once.
    // Refuses samples of another kind and samples shorter than their picture.
    bool deliver(const graph::Sample& sample) override;
    // Ends a wait in progress; the picture waiting is dropped.
    void flush() override { ++flushes_; }

    uint64_t picturesShown() const { return shown_; }
    uint64_t picturesDropped() const { return dropped_; }

private:
    VideoSurface& surface_;
    graph::ReferenceClock* clock_;
    graph::VideoFormat format_;
    std::atomic<uint64_t> flushes_{0};
    std::atomic<uint64_t> shown_{0};
    std::atomic<uint64_t> dropped_{0};
};

} // namespace telvana::video
