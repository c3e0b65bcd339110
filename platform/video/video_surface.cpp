#include "platform/video/video_surface.h"

namespace telvana::video {

uint32_t packColourKey(uint32_t rgb, OsdPixelFormat format) {
    const uint32_t red = rgb >> 16 & 0xFF, green = rgb >> 8 & 0xFF, blue = rgb & 0xFF;
    switch (format) {
    case OsdPixelFormat::Rgb32:
    case OsdPixelFormat::Rgb24: return rgb & 0xFFFFFF;
    case OsdPixelFormat::Rgb555: return (red >> 3) << 10 | (green >> 3) << 5 | blue >> 3;
    case OsdPixelFormat::Rgb565: return (red >> 3) << 11 | (green >> 2) << 5 | blue >> 3;
    case OsdPixelFormat::Rgb8: return 0;
    }
    return 0;
}

} // namespace telvana::video
