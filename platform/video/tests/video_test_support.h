#pragma once
// Pictures for the video-output tests: solid YUY2 frames of colours whose
// RGB values are known from BT.601, and OSD paintings drawn from a pattern.
#include "platform/video/osd_composition.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace telvana::video::testing {

struct YuvColour {
    uint8_t y, u, v;
    uint32_t rgb; // what BT.601 studio range gives, +-3 per component
};
// Studio-range primaries (ITU-R BT.601, 75 % colour bars use the same rule).
inline constexpr YuvColour kWhite{235, 128, 128, 0xFFFFFF};
inline constexpr YuvColour kBlack{16, 128, 128, 0x000000};
inline constexpr YuvColour kRed{81, 90, 240, 0xFF0000};
inline constexpr YuvColour kGreen{145, 54, 34, 0x00FF00};
inline constexpr YuvColour kBlue{41, 240, 110, 0x0000FF};

struct OwnedFrame {
    std::vector<uint8_t> bytes;
    Yuy2Frame frame;
};

inline OwnedFrame solidFrame(uint32_t width, uint32_t height, YuvColour colour, uint32_t aspectX = 4,
                             uint32_t aspectY = 3) {
    OwnedFrame owned;
    owned.bytes.resize(size_t(width) * height * 2);
    for (size_t i = 0; i + 3 < owned.bytes.size(); i += 4) {
        owned.bytes[i] = colour.y;
        owned.bytes[i + 1] = colour.u;
        owned.bytes[i + 2] = colour.y;
        owned.bytes[i + 3] = colour.v;
    }
    owned.frame.data = owned.bytes;
    owned.frame.width = width;
    owned.frame.height = height;
    owned.frame.aspectX = aspectX;
    owned.frame.aspectY = aspectY;
    return owned;
}

inline bool nearColour(uint32_t pixel, uint32_t rgb, int tolerance = 3) {
    for (int shift : {0, 8, 16})
        if (std::abs(int(pixel >> shift & 0xFF) - int(rgb >> shift & 0xFF)) > tolerance) return false;
    return true;
}

inline std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%06X", value & 0xFFFFFF);
    return text;
}

// A painting drawn from text rows, one character per pixel: 'k' the key,
// any other letter a colour of `palette` ('a' + index).
inline OsdPainting paintingFromRows(const std::vector<std::string>& rows, uint32_t key,
                                    const std::vector<uint32_t>& palette) {
    OsdPainting painting;
    painting.colourKey = key;
    painting.image = Rgb32Image(int32_t(rows.at(0).size()), int32_t(rows.size()));
    for (int32_t y = 0; y < painting.image.height; ++y)
        for (int32_t x = 0; x < painting.image.width; ++x) {
            const char c = rows[size_t(y)][size_t(x)];
            painting.image.at(x, y) = kOpaque | (c == 'k' ? key : palette.at(size_t(c - 'a')));
        }
    return painting;
}

} // namespace telvana::video::testing
