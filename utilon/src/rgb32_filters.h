#pragma once
// The down-scaling filters shared by ShrinkDIB and the screenshot conversion.
// They work on 32-bit pixels byte by byte without carries between bytes
// (halves and quarters are shifted and masked per byte), so results are
// truncated at each step; a sum of parts never exceeds 255 per byte.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace utilon::detail {

inline uint32_t halfOf(uint32_t pixel) { return (pixel >> 1) & 0x7F7F7F7Fu; }
inline uint32_t quarterOf(uint32_t pixel) { return (pixel >> 2) & 0x3F3F3F3Fu; }

// Bitmap rows are byte arrays at any alignment: go through memcpy.
inline uint32_t loadPixel(const uint8_t* at) {
    uint32_t pixel;
    std::memcpy(&pixel, at, sizeof pixel);
    return pixel;
}
inline void storePixel(uint8_t* at, uint32_t pixel) { std::memcpy(at, &pixel, sizeof pixel); }

// A 32-bit picture as rows in stored order.
struct Rgb32Rows {
    const uint8_t* pixels;
    std::size_t stride;
    uint32_t width;
    uint32_t height;

    const uint8_t* row(uint32_t index) const { return pixels + index * stride; }
};

// Filters source rows first..first+3 (rows past the end repeat the last one)
// into `out` (source width). Narrow: 1/4 first + 1/2 second + 1/4 third, for
// scale factors below 2; wide: 1/4 of each of the four rows.
void filterRowsVertically(const Rgb32Rows& source, uint32_t first, bool wide, std::span<uint32_t> out);

// Samples a row down to out.size() pixels (out.size() <= row.size(), not 0):
// each sample is filtered over the pixels starting at its position (narrow:
// 1/4, 1/2, 1/4 of three; wide: 1/4 of four; the last pixel repeats), and the
// positions advance by width / target width plus one whenever the remainders
// add up to a whole target width.
void sampleRowHorizontally(std::span<const uint32_t> row, bool wide, std::span<uint32_t> out);

// Stretches a row up to out.size() pixels (>= row.size()) by repeating the
// nearest pixel, positions counted from the right end.
void stretchRowHorizontally(std::span<const uint32_t> row, std::span<uint32_t> out);

} // namespace utilon::detail
