/*
 * Turns each graph sample into a YUY2 frame using the last video format seen, waits on the
 * reference clock until its start time, then hands it to the surface. A sample without a media
 * type reuses format_ from an earlier one, and flush() from another thread ends a wait by bumping
 * the atomic flush count that the wait loop compares.
 */
#include "platform/video/graph_sink/video_sample_sink.h"

namespace telvana::video {

namespace {
constexpr std::chrono::milliseconds kWaitStep{10};
}

bool VideoSampleSink::deliver(const graph::Sample& sample) {
    if (sample.mediaType) {
        if (sample.mediaType->kind != graph::MediaKind::VideoYuy2) return false;
        format_ = sample.mediaType->video;
    }
    Yuy2Frame frame;
    frame.data = sample.data;
    frame.width = format_.width;
    frame.height = format_.height;
    frame.aspectX = format_.aspectX;
    frame.aspectY = format_.aspectY;
    frame.visible = {format_.target.left, format_.target.top, format_.target.right, format_.target.bottom};
    frame.startTime = sample.startTime;
    if (!frame.complete()) return false;

    if (clock_ && sample.startTime > 0 && !sample.presentAtOnce) {
        const uint64_t flushesAtStart = flushes_;
        const int64_t latest = clock_->now() + kMaxWait.count() * graph::ReferenceClock::kUnitsPerMs;
        // latest is fixed before the loop, so a start time beyond now plus kMaxWait skips the wait
        // and the frame is shown at once.
        while (clock_->now() < sample.startTime && sample.startTime <= latest) {
            if (flushes_ != flushesAtStart) {
                ++dropped_;
                return true;
            }
            clock_->waitUntil(sample.startTime, kWaitStep);
        }
    }
    surface_.presentFrame(frame);
    ++shown_;
    return true;
}

} // namespace telvana::video
