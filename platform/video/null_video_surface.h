#pragma once
// The surface for running without a window: keeps the last picture and the
// OSD state so that they can be looked at, shows nothing.
#include "platform/video/video_surface.h"

#include <mutex>

namespace telvana::video {

class NullVideoSurface : public VideoSurface {
public:
    explicit NullVideoSurface(Size outputSize = {720, 576}) : size_(outputSize) {}

    void presentFrame(const Yuy2Frame& frame) override;
    void clearFrame() override;
    Size outputSize() const override;
    void paintOsd(std::shared_ptr<const OsdPainting> painting) override;
    void placeOsd(const OsdPlacement& placement) override;

    void setOutputSize(Size size);
    uint64_t framesPresented() const;
    uint64_t osdPaintings() const;
    OsdLayer osd() const;
    // What a window of the output size would show now.
    Rgb32Image render() const;

private:
    mutable std::mutex mutex_;
    Size size_;
    uint64_t frames_ = 0;
    uint64_t paintings_ = 0;
    Rgb32Image picture_;
    std::vector<uint32_t> scratch_;
    uint32_t aspectX_ = 0, aspectY_ = 0;
    bool havePicture_ = false;
    OsdLayer osd_;
};

} // namespace telvana::video
