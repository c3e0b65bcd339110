#include "rgb32_filters.h"

#include <algorithm>

namespace utilon::detail {

void filterRowsVertically(const Rgb32Rows& source, uint32_t first, bool wide, std::span<uint32_t> out) {
    const uint32_t last = source.height - 1;
    const uint8_t* rows[4];
    for (uint32_t n = 0; n < 4; ++n)
        rows[n] = source.row(std::min(first + n, last));
    for (std::size_t x = 0; x < out.size(); ++x) {
        const std::size_t at = x * 4;
        if (wide) {
            out[x] = quarterOf(loadPixel(rows[0] + at)) + quarterOf(loadPixel(rows[1] + at)) +
                     quarterOf(loadPixel(rows[2] + at)) + quarterOf(loadPixel(rows[3] + at));
        } else {
            out[x] = halfOf(loadPixel(rows[1] + at)) + quarterOf(loadPixel(rows[2] + at)) +
                     quarterOf(loadPixel(rows[0] + at));
        }
    }
}

void sampleRowHorizontally(std::span<const uint32_t> row, bool wide, std::span<uint32_t> out) {
    const std::size_t width = row.size();
    const std::size_t targetWidth = out.size();
    const std::size_t step = width / targetWidth;
    const std::size_t remainder = width % targetWidth;
    auto at = [&](std::size_t index) { return row[std::min(index, width - 1)]; };

    std::size_t position = 0;
    std::size_t accumulator = 0;
    for (std::size_t x = 0; x < targetWidth; ++x) {
        if (wide) {
            out[x] = quarterOf(at(position)) + quarterOf(at(position + 1)) + quarterOf(at(position + 2)) +
                     quarterOf(at(position + 3));
        } else {
            out[x] = quarterOf(at(position)) + halfOf(at(position + 1)) + quarterOf(at(position + 2));
        }
        accumulator += remainder;
        position += step;
        if (accumulator >= targetWidth) {
            accumulator -= targetWidth;
            ++position;
        }
    }
}

void stretchRowHorizontally(std::span<const uint32_t> row, std::span<uint32_t> out) {
    const std::size_t width = row.size();
    const std::size_t targetWidth = out.size();
    // Filled from the right so that the same walk works in place in a buffer
    // of the target width: the source position only ever trails the target.
    std::size_t source = width - 1;
    std::size_t accumulator = 0;
    for (std::size_t t = 0; t < targetWidth; ++t) {
        out[targetWidth - 1 - t] = row[source];
        accumulator += width;
        if (accumulator >= targetWidth) {
            accumulator -= targetWidth;
            if (source > 0) --source;
        }
    }
}

} // namespace utilon::detail
