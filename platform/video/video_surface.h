#pragma once
// A video output: receives the decoder's pictures and the OSD source's
// painting, and shows (or writes) both together. It plays the role of the
// window the OSD source paints into and of the mixer that shows the picture
// through the colour key.
//
// Threads: presentFrame() comes from the decoder's video thread, the OSD
// calls from the OSD source's worker thread, the rest from any thread. No
// call may block for long: a surface copies what it needs and returns.
#include "platform/video/osd_composition.h"
#include "platform/video/video_frame.h"

#include <cstdint>
#include <memory>

namespace telvana::video {

struct Size {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const Size&) const = default;
};

// Pixel formats of the OSD connection (what the mixer's key is expressed in).
enum class OsdPixelFormat { Rgb8, Rgb555, Rgb565, Rgb24, Rgb32 };

// The key that surfaces use unless told otherwise: a dark magenta that
// survives every pixel format above unchanged.
inline constexpr uint32_t kDefaultColourKey = 0x100010;

class VideoSurface {
public:
    virtual ~VideoSurface() = default;

    // One picture; its bytes are valid only during the call. An incomplete
    // frame (see Yuy2Frame::complete) is ignored.
    virtual void presentFrame(const Yuy2Frame& frame) = 0;
    // Forgets the current picture (flush, channel change); the output shows
    // black until the next one.
    virtual void clearFrame() = 0;

    // The output area in pixels: the size of the window's client area.
    virtual Size outputSize() const = 0;

    // The OSD source painted the output anew. Kept until the next painting.
    virtual void paintOsd(std::shared_ptr<const OsdPainting> painting) = 0;
    // Where the painting is shown, stretched; empty hides the OSD.
    virtual void placeOsd(const OsdPlacement& placement) = 0;

    // The colour key, 0x00RRGGBB, and the pixel format it is reported in.
    virtual uint32_t colourKey() const { return kDefaultColourKey; }
    virtual OsdPixelFormat osdPixelFormat() const { return OsdPixelFormat::Rgb32; }
};

// The key in `format` as a mixer reports it: 0x00RRGGBB for 24 and 32 bits,
// the packed 5-5-5 or 5-6-5 value for 16 bits, 0 for 8 bits.
uint32_t packColourKey(uint32_t rgb, OsdPixelFormat format);

} // namespace telvana::video
