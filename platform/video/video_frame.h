#pragma once
// The pictures the video outputs receive and the RGB images they draw with.
#include <cstdint>
#include <span>
#include <vector>

namespace telvana::video {

struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    bool operator==(const Rect&) const = default;
};

// The common part of two rectangles; empty (all zero) when they do not meet.
Rect intersection(const Rect& a, const Rect& b);

// Largest picture side a surface accepts.
inline constexpr uint32_t kMaxPictureSide = 16384;

// One decoded picture as the decoder delivers it: packed 4:2:2, Y0 U Y1 V,
// two bytes per pixel, studio range (ITU-R BT.601).
struct Yuy2Frame {
    std::span<const uint8_t> data;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;  // bytes per row; 0 = width * 2
    uint32_t aspectX = 4; // picture aspect ratio; 0:0 = square pixels
    uint32_t aspectY = 3;
    Rect visible;         // part of the picture to show, in pixels; all zero = all of it
    int64_t startTime = 0; // 100 ns units of the reference clock

    uint32_t rowBytes() const { return stride ? stride : width * 2; }
    // True when `data` holds every row the sizes promise and neither side
    // exceeds kMaxPictureSide.
    bool complete() const;
};

// 32-bit pixels 0xAARRGGBB, top row first, no padding: the layout of
// QImage::Format_RGB32 / Format_ARGB32 on a little-endian machine.
struct Rgb32Image {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;

    Rgb32Image() = default;
    Rgb32Image(int32_t w, int32_t h, uint32_t fill = 0xFF000000)
        : width(w > 0 ? w : 0), height(h > 0 ? h : 0), pixels(size_t(width) * size_t(height), fill) {}
    bool empty() const { return width <= 0 || height <= 0; }
    // Makes it w x h keeping the memory it has (pixel values unspecified).
    void reshape(int32_t w, int32_t h) {
        width = w > 0 ? w : 0;
        height = h > 0 ? h : 0;
        pixels.resize(size_t(width) * size_t(height));
    }
    uint32_t at(int32_t x, int32_t y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    uint32_t& at(int32_t x, int32_t y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

inline constexpr uint32_t kOpaque = 0xFF000000;
inline constexpr uint32_t rgbOf(uint32_t pixel) { return pixel & 0x00FFFFFF; }

// The system's colour values keep red in the low byte; the images keep it
// in bits 16 to 23.
inline constexpr uint32_t rgbFromColourRef(uint32_t colourRef) {
    return (colourRef & 0xFF) << 16 | (colourRef & 0xFF00) | (colourRef >> 16 & 0xFF);
}
inline constexpr uint32_t colourRefFromRgb(uint32_t rgb) { return rgbFromColourRef(rgb); }

// The picture in RGB (only its visible part), opaque. Empty for a frame
// that is not complete().
Rgb32Image yuy2ToRgb32(const Yuy2Frame& frame);
// The same into `image`, reusing its memory and the conversion's work
// buffer `scratch` from picture to picture. False (image emptied) for a
// frame that is not complete().
bool yuy2ToRgb32(const Yuy2Frame& frame, Rgb32Image& image, std::vector<uint32_t>& scratch);

} // namespace telvana::video
