/*
 * Turns the application's OSD bitmap and the viewer's window into an opaque RGB32 painting, and
 * answers the colour-key and media-type questions of pin negotiation. planRepaint works only from
 * sizes: it centres the bitmap's stored dimension on the client rectangle, clips it, and chooses
 * an all-black window or a copy rectangle with fill strips around it. paint carries that plan out
 * on an image cleared to the key colour.
 */
#include "filters/osdrel/src/osd_painting.h"

#include <algorithm>

namespace telvana::osdrel {

namespace {
// Bit-field DIBs keep their masks between header and pixels; the OSD comes
// as plain rows, so only those are read.
bool readableBitmap(const OsdBitmap& bitmap) {
    return bitmap.pixels && CheckBitmapInfoHeader(bitmap.pixels) && bitmap.pixels->biCompression == BI_RGB;
}
} // namespace

using video::OsdPixelFormat;
using video::Rect;

// k is packed as the format packs pixels. 16-bit components are widened by shifting, and the mixer
// value repeats the key in both halves, e.g. Rgb565 0xF800 gives colourRef 0x0000F8 and mixerValue
// 0xF800F800.
ColourKeyAnswer convertColourKey(OsdPixelFormat format, uint32_t k) {
    uint32_t red = 0, green = 0, blue = 0;
    ColourKeyAnswer answer;
    switch (format) {
    case OsdPixelFormat::Rgb32:
    case OsdPixelFormat::Rgb24:
        red = k >> 16 & 0xFF;
        green = k >> 8 & 0xFF;
        blue = k & 0xFF;
        answer.mixerValue = k;
        break;
    case OsdPixelFormat::Rgb555:
        red = (k >> 10 & 0x1F) << 3;
        green = (k >> 5 & 0x1F) << 3;
        blue = (k & 0x1F) << 3;
        answer.mixerValue = (k & 0x7FFF) * 0x10001;
        break;
    case OsdPixelFormat::Rgb565:
        red = (k >> 11 & 0x1F) << 3;
        green = (k >> 5 & 0x3F) << 2;
        blue = (k & 0x1F) << 3;
        answer.mixerValue = (k & 0xFFFF) * 0x10001;
        break;
    default:
        return {};
    }
    // Red goes in the low byte, so Rgb32 key 0x00102030 becomes 0x302010.
    answer.colourRef = red | green << 8 | blue << 16;
    return answer;
}

// Positions 0 to 3 run from 32 bits down to 555, and any other position ends the list with
// nullopt.
std::optional<OsdMediaType> offeredOsdMediaType(int position) {
    OsdMediaType type;
    switch (position) {
    case 0: type.format = OsdPixelFormat::Rgb32; type.bitCount = 32; break;
    case 1: type.format = OsdPixelFormat::Rgb24; type.bitCount = 24; break;
    case 2:
        type.format = OsdPixelFormat::Rgb565;
        type.bitCount = 16;
        type.redMask = 0xF800;
        type.greenMask = 0x07E0;
        type.blueMask = 0x001F;
        break;
    case 3:
        type.format = OsdPixelFormat::Rgb555;
        type.bitCount = 16;
        type.redMask = 0x7C00;
        type.greenMask = 0x03E0;
        type.blueMask = 0x001F;
        break;
    default: return std::nullopt;
    }
    type.imageSize = uint32_t(type.width) * uint32_t(type.height) * type.bitCount / 8;
    return type;
}

bool acceptsOsdMediaType(const OsdMediaType& type) {
    // Every RGB subtype the mixer may propose, RGB8 included.
    return type.fixedSizeSamples && type.hasFormatBlock;
}

RepaintPlan planRepaint(const RepaintInput& input) {
    RepaintPlan plan;
    // Without placement, window or bitmap the plan keeps its defaults.
    if (input.placement.empty() || !input.haveWindow || !input.bitmap) return plan;
    const OsdBitmap& bitmap = *input.bitmap;
    if (!readableBitmap(bitmap)) return plan; // its dimension cannot be read
    const OsdWindowRect& w = input.window;
    plan.windowWidth = std::max(0, w.right - w.left);
    plan.windowHeight = std::max(0, w.bottom - w.top);
    if (plan.windowWidth == 0 || plan.windowHeight == 0) return {};

    // Centred on the window, truncating as integer division does; worked
    // in 64 bits so that no dimension can overflow.
    const int64_t cx = bitmap.dimensionX, cy = bitmap.dimensionY;
    // For a 0..720 by 0..576 window and a 701 by 101 dimension: left 360-350=10, top 288-50=238,
    // right 711, bottom 339.
    const int64_t left = (int64_t(w.left) + w.right) / 2 - cx / 2;
    const int64_t top = (int64_t(w.top) + w.bottom) / 2 - cy / 2;
    const int64_t right = left + cx, bottom = top + cy;
    const int64_t ixLeft = std::max<int64_t>(left, w.left), ixTop = std::max<int64_t>(top, w.top);
    const int64_t ixRight = std::min<int64_t>(right, w.right), ixBottom = std::min<int64_t>(bottom, w.bottom);
    // A dimension of zero, or one that misses the window, paints the whole window black instead of
    // the key.
    if (ixRight <= ixLeft || ixBottom <= ixTop) {
        plan.kind = RepaintPlan::Kind::Black;
        plan.fillRgb = 0;
        plan.fills = {Rect{0, 0, plan.windowWidth, plan.windowHeight}};
        return plan;
    }
    plan.kind = RepaintPlan::Kind::Bitmap;
    // Window-local coordinates; after clipping they lie within the window size and fit in int32.
    plan.copy = {int32_t(ixLeft - w.left), int32_t(ixTop - w.top), int32_t(ixRight - w.left),
                 int32_t(ixBottom - w.top)};
    plan.fillRgb = video::rgbFromColourRef(input.useFill ? input.fillColour : input.keyColourRef);
    const int32_t width = plan.windowWidth, height = plan.windowHeight;
    // The strips overlap at the corners. With copy {10,238,711,339} in 720x576 they are
    // {0,0,10,576}, {0,0,720,238}, {0,339,720,576} and {711,0,720,576}; empty ones are dropped.
    const Rect strips[] = {
        {0, 0, plan.copy.left, height},             // left
        {0, 0, width, plan.copy.top},               // top
        {0, plan.copy.bottom, width, height},       // bottom
        {plan.copy.right, 0, width, height},        // right
    };
    for (const Rect& strip : strips)
        if (!strip.empty()) plan.fills.push_back(strip);
    return plan;
}

namespace {

// The pixel in column x of row y (from the top) of a checked DIB, 0x00RRGGBB.
uint32_t dibPixel(const DIB* dib, const uint8_t* pixels, uint32_t stride, int32_t x, int32_t y) {
    // Rows are stored bottom-up, so row y from the top is row biHeight-1-y.
    const uint8_t* row = pixels + size_t(dib->biHeight - 1 - y) * stride;
    switch (dib->biBitCount) {
    case 32:
    case 24: {
        // Bytes are blue, green, red; the fourth byte of a 32-bit pixel is ignored.
        const uint8_t* p = row + size_t(x) * (dib->biBitCount / 8);
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    default: {
        // Any other bit count is read as little-endian 555, each component moved to the top of its
        // byte, so 0x7FFF gives 0xF8F8F8.
        const uint16_t value = uint16_t(row[size_t(x) * 2] | row[size_t(x) * 2 + 1] << 8);
        return uint32_t(value >> 10 & 0x1F) << 19 | uint32_t(value >> 5 & 0x1F) << 11 | uint32_t(value & 0x1F) << 3;
    }
    }
}

void fill(video::Rgb32Image& image, const Rect& rect, uint32_t rgb) {
    // Rectangles are clipped to the image before writing, and each filled pixel is made opaque.
    const Rect clipped = video::intersection(rect, Rect{0, 0, image.width, image.height});
    for (int32_t y = clipped.top; y < clipped.bottom; ++y)
        std::fill_n(&image.at(clipped.left, y), clipped.width(), video::kOpaque | rgb);
}

} // namespace

std::shared_ptr<const video::OsdPainting> paint(const RepaintPlan& plan, const OsdBitmap* bitmap, uint32_t keyRgb) {
    if (plan.kind == RepaintPlan::Kind::Nothing) return nullptr;
    auto painting = std::make_shared<video::OsdPainting>();
    // Only 24 bits of the key are kept; whatever no fill or copy touches stays opaque key colour.
    painting->colourKey = keyRgb & 0xFFFFFF;
    painting->image = video::Rgb32Image(plan.windowWidth, plan.windowHeight, video::kOpaque | painting->colourKey);
    for (const Rect& rect : plan.fills) fill(painting->image, rect, plan.fillRgb);
    // The bitmap arrives apart from the plan, so its readability is checked again.
    if (plan.kind == RepaintPlan::Kind::Bitmap && bitmap && readableBitmap(*bitmap)) {
        const DIB* dib = bitmap->pixels;
        const uint8_t* pixels = reinterpret_cast<const uint8_t*>(dib) + dib->biSize;
        const uint32_t stride = GetDIBStride(dib);
        // The copy is bounded by both the plan and the real DIB size, and it starts at the DIB's
        // top-left pixel even when the centred rectangle was clipped.
        const int32_t columns = std::min(plan.copy.width(), dib->biWidth);
        const int32_t rows = std::min(plan.copy.height(), dib->biHeight);
        for (int32_t y = 0; y < rows; ++y) {
            uint32_t* out = &painting->image.at(plan.copy.left, plan.copy.top + y);
            for (int32_t x = 0; x < columns; ++x) out[x] = video::kOpaque | dibPixel(dib, pixels, stride, x, y);
        }
    }
    return painting;
}

} // namespace telvana::osdrel
