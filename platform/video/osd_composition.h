#pragma once
// How the picture and the on-screen display meet in the output, shared by
// every video surface (Qt window, file, tests).
//
// The OSD source paints an image of the output's size: the OSD bitmap and,
// around it, the colour key (or a fill colour). That painting is shown
// stretched into its placement; wherever it holds the colour key the
// picture shows through, everywhere else the OSD covers the picture. So an
// OSD larger than the picture also covers the black margins around it, and
// key-coloured margins of the OSD leave the picture visible.
#include "platform/video/video_frame.h"

#include <memory>

namespace telvana::video {

// Position of the OSD in units of 1/10000 of the output, as the OSD source
// sets it; empty = no OSD shown.
struct OsdPlacement {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
    bool operator==(const OsdPlacement&) const = default;
};
inline constexpr OsdPlacement kWholeOutput{0, 0, 10000, 10000};

// What the OSD source painted, with the key (0x00RRGGBB) it painted with.
struct OsdPainting {
    Rgb32Image image;
    uint32_t colourKey = 0;
};

// The OSD as a surface shows it: the last painting and where it goes.
struct OsdLayer {
    std::shared_ptr<const OsdPainting> painting;
    OsdPlacement placement;
    bool visible() const { return painting && !painting->image.empty() && !placement.empty(); }
};

// The largest rectangle of the picture's display aspect (aspectX:aspectY;
// 0:0 = square pixels of width x height) centred in `area`.
Rect fitAspect(uint32_t width, uint32_t height, uint32_t aspectX, uint32_t aspectY, const Rect& area);

// The display aspect of the visible part of a frame: the picture aspect
// scaled by the share of width and height that is visible.
void visibleAspect(const Yuy2Frame& frame, uint32_t* aspectX, uint32_t* aspectY);

// A placement in pixels of an output of width x height.
Rect placementRect(const OsdPlacement& placement, int32_t width, int32_t height);

// Draws `source` stretched into `destination` of `target` (nearest pixel),
// clipped to the target.
void drawScaled(Rgb32Image& target, const Rgb32Image& source, const Rect& destination);

// Lays the OSD painting, stretched into `destination`, over `target`:
// pixels of the painting that equal the key leave the target as it is.
void composeOsd(Rgb32Image& target, const OsdPainting& osd, const Rect& destination);

// The painting with the key made transparent (alpha 0) and every other
// pixel opaque: for drawing surfaces that blend (QPainter).
Rgb32Image keyToTransparent(const OsdPainting& osd);

// The whole output of width x height: black, the picture fitted by its
// aspect, then the OSD layer. `picture` may be null (no picture yet).
Rgb32Image renderOutput(const Rgb32Image* picture, uint32_t aspectX, uint32_t aspectY, const OsdLayer& osd,
                        int32_t width, int32_t height);
// The same into `output`, reusing its memory from picture to picture.
void renderOutput(Rgb32Image& output, const Rgb32Image* picture, uint32_t aspectX, uint32_t aspectY,
                  const OsdLayer& osd, int32_t width, int32_t height);

} // namespace telvana::video
