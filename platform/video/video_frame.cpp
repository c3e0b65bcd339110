#include "platform/video/video_frame.h"

#include "utilon/picture_convert.h"

#include <algorithm>

namespace telvana::video {

Rect intersection(const Rect& a, const Rect& b) {
    const Rect common{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                      std::min(a.bottom, b.bottom)};
    return common.empty() ? Rect{} : common;
}

bool Yuy2Frame::complete() const {
    // Far beyond any broadcast picture; also keeps width * 2 from wrapping.
    if (width == 0 || height == 0 || width > kMaxPictureSide || height > kMaxPictureSide) return false;
    if (rowBytes() < width * 2) return false;
    const uint64_t needed = uint64_t(rowBytes()) * (height - 1) + uint64_t(width) * 2;
    return data.size() >= needed;
}

Rgb32Image yuy2ToRgb32(const Yuy2Frame& frame) {
    Rgb32Image image;
    std::vector<uint32_t> scratch;
    yuy2ToRgb32(frame, image, scratch);
    return image;
}

bool yuy2ToRgb32(const Yuy2Frame& frame, Rgb32Image& image, std::vector<uint32_t>& scratch) {
    image.reshape(0, 0);
    if (!frame.complete()) return false;
    Rect visible = frame.visible;
    const Rect whole{0, 0, int32_t(frame.width), int32_t(frame.height)};
    visible = visible == Rect{} ? whole : intersection(visible, whole);
    if (visible.empty()) return false;
    // Chroma is shared by pixel pairs, so the conversion starts on an even column.
    const int32_t firstColumn = visible.left & ~1;
    const uint32_t convertWidth = uint32_t(visible.right - firstColumn);
    const uint32_t rows = uint32_t(visible.height());
    // The shared conversion writes bottom-up rows of blue, green, red, x.
    scratch.resize(size_t(convertWidth) * rows);
    YUY2_to_RGB32(reinterpret_cast<uint8_t*>(scratch.data()),
                  frame.data.data() + size_t(visible.top) * frame.rowBytes() + size_t(firstColumn) * 2,
                  convertWidth, rows, frame.rowBytes(), convertWidth * 4);
    image.reshape(visible.width(), visible.height());
    const int32_t skip = visible.left - firstColumn;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint32_t* row = scratch.data() + size_t(rows - 1 - uint32_t(y)) * convertWidth + skip;
        uint32_t* out = &image.at(0, y);
        for (int32_t x = 0; x < image.width; ++x) out[x] = kOpaque | row[x];
    }
    return true;
}

} // namespace telvana::video
