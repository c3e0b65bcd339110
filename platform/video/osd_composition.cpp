/*
 * Composes the output image from a picture and an OSD painting. fitAspect centres the picture by
 * its display aspect, placementRect turns OSD units of 1/10000 into pixels, and forEachMappedPixel
 * maps each destination pixel to its nearest source pixel for both drawScaled and composeOsd.
 * renderOutput runs them in order (black margins, scaled picture, keyed OSD), so the OSD lies on
 * top. keyToTransparent expresses the same keying as alpha.
 */
#include "platform/video/osd_composition.h"

#include <algorithm>

namespace telvana::video {

Rect fitAspect(uint32_t width, uint32_t height, uint32_t aspectX, uint32_t aspectY, const Rect& area) {
    if (area.empty()) return {};
    // A 0 in either aspect term falls back to the pixel size; if that is zero too, the whole area
    // is returned.
    if (aspectX == 0 || aspectY == 0) {
        aspectX = width;
        aspectY = height;
    }
    if (aspectX == 0 || aspectY == 0) return area;
    const int64_t areaWidth = area.width(), areaHeight = area.height();
    int64_t fitWidth = areaWidth, fitHeight = areaHeight;
    // Compare areaWidth / areaHeight with aspectX / aspectY without rounding.
    if (areaWidth * aspectY > areaHeight * aspectX) {
        // Rounds to nearest and keeps at least one pixel.
        fitWidth = std::max<int64_t>(1, (areaHeight * aspectX + aspectY / 2) / aspectY);
    } else {
        fitHeight = std::max<int64_t>(1, (areaWidth * aspectY + aspectX / 2) / aspectX);
    }
    const int32_t left = area.left + int32_t((areaWidth - fitWidth) / 2);
    const int32_t top = area.top + int32_t((areaHeight - fitHeight) / 2);
    return {left, top, left + int32_t(fitWidth), top + int32_t(fitHeight)};
}

void visibleAspect(const Yuy2Frame& frame, uint32_t* aspectX, uint32_t* aspectY) {
    uint64_t ax = frame.aspectX, ay = frame.aspectY;
    if (ax == 0 || ay == 0) {
        ax = frame.width;
        ay = frame.height;
    }
    const Rect& v = frame.visible;
    // A zero rectangle means the whole frame is visible; otherwise the aspect is scaled by visible
    // over full width and divided by visible over full height, cross-multiplied to stay integral.
    if (v != Rect{} && !v.empty() && frame.width && frame.height) {
        ax = ax * uint64_t(v.width()) * frame.height;
        ay = ay * uint64_t(v.height()) * frame.width;
        // Halving both keeps their ratio close while bringing them within 32 bits.
        while (ax > 0xFFFFFFFFu || ay > 0xFFFFFFFFu) {
            ax >>= 1;
            ay >>= 1;
        }
    }
    *aspectX = uint32_t(ax);
    *aspectY = uint32_t(ay);
}

Rect placementRect(const OsdPlacement& placement, int32_t width, int32_t height) {
    auto scale = [](int32_t value, int32_t size) {
        // Clamping to 0..10000 keeps the placement inside the output; 5000 of 200 pixels is 100.
        return int32_t(int64_t(std::clamp(value, 0, 10000)) * size / 10000);
    };
    return {scale(placement.left, width), scale(placement.top, height), scale(placement.right, width),
            scale(placement.bottom, height)};
}

namespace {

// Walks the target pixels of `destination` that lie inside `target` with the
// source pixel (nearest) each maps to.
template <typename Visit>
void forEachMappedPixel(Rgb32Image& target, const Rgb32Image& source, const Rect& destination, Visit visit) {
    if (source.empty() || destination.empty() || target.empty()) return;
    const Rect clipped = intersection(destination, Rect{0, 0, target.width, target.height});
    if (clipped.empty()) return;
    const int64_t dw = destination.width(), dh = destination.height();
    std::vector<int32_t> columns(size_t(clipped.width()));
    for (int32_t x = clipped.left; x < clipped.right; ++x)
        columns[size_t(x - clipped.left)] = int32_t((int64_t(x - destination.left) * 2 + 1) * source.width / (2 * dw));
    for (int32_t y = clipped.top; y < clipped.bottom; ++y) {
        const int32_t sy = int32_t((int64_t(y - destination.top) * 2 + 1) * source.height / (2 * dh));
        const uint32_t* sourceRow = source.pixels.data() + size_t(sy) * size_t(source.width);
        uint32_t* targetRow = &target.at(clipped.left, y);
        for (size_t i = 0; i < columns.size(); ++i) visit(targetRow[i], sourceRow[columns[i]]);
    }
}

} // namespace

void drawScaled(Rgb32Image& target, const Rgb32Image& source, const Rect& destination) {
    forEachMappedPixel(target, source, destination, [](uint32_t& out, uint32_t in) { out = in; });
}

void composeOsd(Rgb32Image& target, const OsdPainting& osd, const Rect& destination) {
    const uint32_t key = rgbOf(osd.colourKey);
    forEachMappedPixel(target, osd.image, destination, [key](uint32_t& out, uint32_t in) {
        // Only RGB is compared with the key, so the painting's alpha byte is ignored.
        if (rgbOf(in) != key) out = kOpaque | rgbOf(in);
    });
}

Rgb32Image keyToTransparent(const OsdPainting& osd) {
    Rgb32Image result = osd.image;
    const uint32_t key = rgbOf(osd.colourKey);
    for (uint32_t& pixel : result.pixels) pixel = rgbOf(pixel) == key ? 0 : kOpaque | rgbOf(pixel);
    return result;
}

Rgb32Image renderOutput(const Rgb32Image* picture, uint32_t aspectX, uint32_t aspectY, const OsdLayer& osd,
                        int32_t width, int32_t height) {
    Rgb32Image output;
    renderOutput(output, picture, aspectX, aspectY, osd, width, height);
    return output;
}

void renderOutput(Rgb32Image& output, const Rgb32Image* picture, uint32_t aspectX, uint32_t aspectY,
                  const OsdLayer& osd, int32_t width, int32_t height) {
    output.reshape(width, height);
    if (output.empty()) return;
    const Rect area{0, 0, output.width, output.height};
    const Rect fitted = picture && !picture->empty()
                            ? fitAspect(uint32_t(picture->width), uint32_t(picture->height), aspectX, aspectY, area)
                            : Rect{};
    // Black only where the picture does not go.
    for (int32_t y = 0; y < output.height; ++y) {
        uint32_t* row = &output.at(0, y);
        // Without a picture, fitted is the zero rectangle, so every row is filled black from end
        // to end.
        if (y < fitted.top || y >= fitted.bottom) {
            std::fill_n(row, output.width, kOpaque);
        } else {
            std::fill_n(row, fitted.left, kOpaque);
            std::fill_n(row + fitted.right, output.width - fitted.right, kOpaque);
        }
    }
    if (!fitted.empty()) drawScaled(output, *picture, fitted);
    if (osd.visible()) composeOsd(output, *osd.painting, placementRect(osd.placement, width, height));
}

} // namespace telvana::video
