#pragma once
// What the OSD source paints into the window, worked out apart from the
// painting itself so that every case can be checked on its own.
#include "filters/osdrel/osd_control.h"
#include "platform/video/video_surface.h"

#include <optional>
#include <vector>

namespace telvana::osdrel {

// Query 2: the mixer's key k, reported in the pixel format of the OSD
// connection, turned into a colour value (red in the low byte) and the
// key as the mixer reports it.
struct ColourKeyAnswer {
    uint32_t colourRef = 0;
    uint32_t mixerValue = 0;
    bool operator==(const ColourKeyAnswer&) const = default;
};
ColourKeyAnswer convertColourKey(video::OsdPixelFormat format, uint32_t mixerKey);

// The formats the "OSD" pin offers, by position (0 to 3), and what it accepts.
struct OsdMediaType {
    video::OsdPixelFormat format = video::OsdPixelFormat::Rgb32;
    int32_t width = 352;
    int32_t height = 288;
    uint16_t bitCount = 32;
    uint32_t redMask = 0, greenMask = 0, blueMask = 0; // 16-bit formats only
    uint32_t imageSize = 0;
    bool fixedSizeSamples = true;
    bool hasFormatBlock = true;
};
std::optional<OsdMediaType> offeredOsdMediaType(int position);
bool acceptsOsdMediaType(const OsdMediaType& type);

struct RepaintPlan {
    enum class Kind {
        Nothing, // no bitmap, empty placement, no window: the window keeps what it shows
        Black,   // the bitmap lies wholly outside the window
        Bitmap,  // the bitmap's top-left part into `copy`, `fills` around it
    } kind = Kind::Nothing;
    int32_t windowWidth = 0;
    int32_t windowHeight = 0;
    video::Rect copy;                // window coordinates (origin at its top-left corner)
    std::vector<video::Rect> fills;  // the uncovered margins: left, top, bottom, right (non-empty ones)
    uint32_t fillRgb = 0;            // 0x00RRGGBB of the fill or the key
    bool operator==(const RepaintPlan&) const = default;
};

struct RepaintInput {
    bool haveWindow = false;
    OsdWindowRect window{};
    video::OsdPlacement placement;
    const OsdBitmap* bitmap = nullptr;
    bool useFill = false;
    uint32_t fillColour = 0;    // red in the low byte
    uint32_t keyColourRef = 0;  // the key as query 2 word 0 gives it
};

RepaintPlan planRepaint(const RepaintInput& input);

// Carries out a plan: an image of the window's size. Bitmap pixels are
// read only where the DIB has them; a dimension larger than the DIB leaves
// the rest of the copy area in the key, so the picture shows there.
// Null for Kind::Nothing.
std::shared_ptr<const video::OsdPainting> paint(const RepaintPlan& plan, const OsdBitmap* bitmap,
                                                uint32_t keyRgb);

} // namespace telvana::osdrel
