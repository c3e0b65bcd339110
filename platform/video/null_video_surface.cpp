/*
 * Keeps the latest converted picture, its display aspect and the OSD layer under one mutex, so
 * frames from the decoder thread and queries or render() from another thread see consistent state.
 * render() composes them with the shared renderOutput at the current output size.
 */
#include "platform/video/null_video_surface.h"

namespace telvana::video {

void NullVideoSurface::presentFrame(const Yuy2Frame& frame) {
    if (!frame.complete()) return;
    uint32_t ax = 0, ay = 0;
    // The aspect needs only the frame, so it is computed before the lock is taken.
    visibleAspect(frame, &ax, &ay);
    std::lock_guard lock(mutex_);
    // Converted in place: the buffers are reused from picture to picture.
    havePicture_ = yuy2ToRgb32(frame, picture_, scratch_);
    // A failed conversion leaves no picture and counts no frame.
    if (!havePicture_) return;
    ++frames_;
    aspectX_ = ax;
    aspectY_ = ay;
}

void NullVideoSurface::clearFrame() {
    std::lock_guard lock(mutex_);
    havePicture_ = false;
    // Assigning an empty image releases the picture's memory; the next frame allocates again.
    picture_ = {};
}

Size NullVideoSurface::outputSize() const {
    std::lock_guard lock(mutex_);
    return size_;
}

void NullVideoSurface::setOutputSize(Size size) {
    std::lock_guard lock(mutex_);
    size_ = size;
}

void NullVideoSurface::paintOsd(std::shared_ptr<const OsdPainting> painting) {
    std::lock_guard lock(mutex_);
    ++paintings_;
    osd_.painting = std::move(painting);
}

void NullVideoSurface::placeOsd(const OsdPlacement& placement) {
    std::lock_guard lock(mutex_);
    osd_.placement = placement;
}

uint64_t NullVideoSurface::framesPresented() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

uint64_t NullVideoSurface::osdPaintings() const {
    std::lock_guard lock(mutex_);
    return paintings_;
}

OsdLayer NullVideoSurface::osd() const {
    std::lock_guard lock(mutex_);
    return osd_;
}

Rgb32Image NullVideoSurface::render() const {
    std::lock_guard lock(mutex_);
    return renderOutput(havePicture_ ? &picture_ : nullptr, aspectX_, aspectY_, osd_, size_.width, size_.height);
}

} // namespace telvana::video
