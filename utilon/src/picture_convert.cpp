#include "utilon/picture_convert.h"

#include "rgb32_filters.h"
#include "utilon/guarded_heap.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using utilon::detail::loadPixel;
using utilon::detail::storePixel;

// Planar chroma geometry for a luma plane of the given stride and size.
struct ChromaPlanes {
    std::size_t stride;
    uint32_t rows;
    uint32_t columns;
};

ChromaPlanes chromaFor(uint32_t sourceStride, uint32_t width, uint32_t height) {
    return {(std::size_t{sourceStride} + 1) / 2, (height + 1) / 2, (width + 1) / 2};
}

inline uint8_t average(uint8_t a, uint8_t b) { return static_cast<uint8_t>((a + b) >> 1); }

// The row kernels below cover the pairs whose luma and chroma columns are all
// inside the planes, so they need no clamping; the callers finish the few
// pairs at a picture's right edge themselves. Every decoded picture passes
// through here, so the SSE2 forms matter; the plain loops serve other CPUs.

#if defined(__SSE2__)
// Truncating byte average: pavgb rounds up, so take back the carry of odd sums.
inline __m128i truncatedAverage(__m128i a, __m128i b) {
    const __m128i roundedUp = _mm_avg_epu8(a, b);
    const __m128i odd = _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1));
    return _mm_sub_epi8(roundedUp, odd);
}

// Sixteen luma bytes and eight of each chroma into 32 bytes Y0 C1 Y1 C2 ...
inline void storeYuy2(uint8_t* out, __m128i luma, __m128i chroma1, __m128i chroma2) {
    const __m128i chroma = _mm_unpacklo_epi8(chroma1, chroma2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(luma, chroma));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(luma, chroma));
}

inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
#endif

// Line-averaged pairs 0 .. pairs - 1 from luma column 2p and chroma column p.
uint32_t averagedPairs(uint8_t* out, const uint8_t* lumaA, const uint8_t* lumaB, const uint8_t* cbA,
                       const uint8_t* cbB, const uint8_t* crA, const uint8_t* crB, uint32_t pairs) {
    uint32_t p = 0;
#if defined(__SSE2__)
    for (; p + 8 <= pairs; p += 8) {
        storeYuy2(out + 4 * p, truncatedAverage(load16(lumaA + 2 * p), load16(lumaB + 2 * p)),
                  truncatedAverage(load8(cbA + p), load8(cbB + p)), truncatedAverage(load8(crA + p), load8(crB + p)));
    }
#endif
    for (; p < pairs; ++p) {
        out[4 * p] = average(lumaA[2 * p], lumaB[2 * p]);
        out[4 * p + 1] = average(cbA[p], cbB[p]);
        out[4 * p + 2] = average(lumaA[2 * p + 1], lumaB[2 * p + 1]);
        out[4 * p + 3] = average(crA[p], crB[p]);
    }
    return p;
}

// The same without averaging, for the field-preserving form.
void copiedPairs(uint8_t* out, const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, uint32_t pairs) {
    uint32_t p = 0;
#if defined(__SSE2__)
    for (; p + 8 <= pairs; p += 8) storeYuy2(out + 4 * p, load16(luma + 2 * p), load8(cb + p), load8(cr + p));
#endif
    for (; p < pairs; ++p) {
        out[4 * p] = luma[2 * p];
        out[4 * p + 1] = cb[p];
        out[4 * p + 2] = luma[2 * p + 1];
        out[4 * p + 3] = cr[p];
    }
}

// BT.601 studio range to full range in 16.16 fixed point: 255/219 for luma,
// and the chroma weights of Kr = 0.299, Kb = 0.114 scaled by 255/224.
constexpr int kLumaScale = 76309;     // 1.164
constexpr int kCrToRed = 104597;      // 1.596
constexpr int kCrToGreen = 53279;     // 0.813
constexpr int kCbToGreen = 25675;     // 0.392
constexpr int kCbToBlue = 132201;     // 2.017
constexpr int kRoundingHalf = 1 << 15;

inline uint8_t limited(int fixedPoint) {
    // Arithmetic shift floors, so adding a half rounds to nearest.
    const int value = (fixedPoint + kRoundingHalf) >> 16;
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

// Writes one pixel as blue, green, red; the fourth byte is the caller's.
inline void toBgr(uint8_t* out, int luma, int cb, int cr) {
    const int y = (luma - 16) * kLumaScale;
    const int u = cb - 128;
    const int v = cr - 128;
    out[0] = limited(y + kCbToBlue * u);
    out[1] = limited(y - kCrToGreen * v - kCbToGreen * u);
    out[2] = limited(y + kCrToRed * v);
}

// Work buffers remember their capacity in front of the pixels, so that a
// larger picture can grow them while the caller keeps one opaque pointer.
struct WorkBufferHead {
    std::size_t capacity;
    std::size_t reserved; // keeps the pixels 16-byte aligned
};

uint8_t* workBuffer(void** slot, std::size_t bytes) {
    if (*slot) {
        auto* head = static_cast<WorkBufferHead*>(*slot);
        if (head->capacity >= bytes) return reinterpret_cast<uint8_t*>(head + 1);
        GrdHeapFree(nullptr, 0, *slot);
        *slot = nullptr;
    }
    // Zeroed: the RGB conversion never writes the fourth byte of a pixel.
    auto* head = static_cast<WorkBufferHead*>(GrdHeapAlloc(nullptr, GRD_HEAP_ZERO_MEMORY, sizeof(WorkBufferHead) + bytes));
    if (!head) return nullptr;
    head->capacity = bytes;
    *slot = head;
    return reinterpret_cast<uint8_t*>(head + 1);
}

void storeAtDepth(uint8_t* row, std::span<const uint32_t> pixels, uint32_t bits) {
    for (std::size_t x = 0; x < pixels.size(); ++x) {
        const uint32_t pixel = pixels[x];
        switch (bits) {
        case 32:
            storePixel(row + x * 4, pixel);
            break;
        case 24:
            std::memcpy(row + x * 3, &pixel, 3);
            break;
        case 16: {
            const uint32_t blue = pixel & 0xFF, green = pixel >> 8 & 0xFF, red = pixel >> 16 & 0xFF;
            const uint32_t word = (red >> 3) << 10 | (green >> 3) << 5 | blue >> 3;
            row[x * 2] = static_cast<uint8_t>(word);
            row[x * 2 + 1] = static_cast<uint8_t>(word >> 8);
            break;
        }
        default:
            break;
        }
    }
}

} // namespace

void YUV12_to_YUY2(uint8_t* destination, const uint8_t* luma, const uint8_t* chroma1, const uint8_t* chroma2,
                   uint32_t sourceStride, uint32_t destinationStride, uint32_t* width, uint32_t* height,
                   uint32_t horizontalCrop, uint32_t verticalCrop) {
    if (!destination || !luma || !chroma1 || !chroma2 || !width || !height) return;
    const uint32_t pictureWidth = *width;
    const uint32_t pictureHeight = *height;
    if (uint64_t{horizontalCrop} * 2 >= pictureWidth || uint64_t{verticalCrop} * 2 >= pictureHeight) {
        *width = 0;
        *height = 0;
        return;
    }
    const uint32_t outputWidth = pictureWidth - 2 * horizontalCrop;
    const uint32_t outputHeight = pictureHeight - 2 * verticalCrop;
    const ChromaPlanes chroma = chromaFor(sourceStride, pictureWidth, pictureHeight);
    const uint32_t pairs = (outputWidth + 1) / 2;
    // Pairs whose second luma column (hc + 2p + 1 < W) and chroma column
    // (hc / 2 + p < chroma columns) both lie inside the planes.
    const uint32_t insidePairs =
        std::min({pairs, (pictureWidth - horizontalCrop) / 2, chroma.columns - horizontalCrop / 2});

    for (uint32_t r = 0; r < outputHeight; ++r) {
        const uint32_t lumaRow = verticalCrop + r;
        const uint8_t* lumaA = luma + std::size_t{lumaRow} * sourceStride;
        const uint8_t* lumaB = luma + std::size_t{std::min(lumaRow + 1, pictureHeight - 1)} * sourceStride;
        // The chroma row above the luma pair's centre, and the one below.
        const uint32_t chromaRowA = std::min(lumaRow == 0 ? 0 : (lumaRow - 1) / 2, chroma.rows - 1);
        const uint32_t chromaRowB = std::min(chromaRowA + 1, chroma.rows - 1);
        const uint8_t* cbA = chroma1 + chromaRowA * chroma.stride;
        const uint8_t* cbB = chroma1 + chromaRowB * chroma.stride;
        const uint8_t* crA = chroma2 + chromaRowA * chroma.stride;
        const uint8_t* crB = chroma2 + chromaRowB * chroma.stride;
        uint8_t* out = destination + std::size_t{r} * destinationStride;
        const uint32_t cropColumn = horizontalCrop / 2;
        averagedPairs(out, lumaA + horizontalCrop, lumaB + horizontalCrop, cbA + cropColumn, cbB + cropColumn,
                      crA + cropColumn, crB + cropColumn, insidePairs);
        // An odd width or crop leaves pairs that reach past the last column.
        for (uint32_t p = insidePairs; p < pairs; ++p) {
            const uint32_t x0 = horizontalCrop + 2 * p;
            const uint32_t x1 = std::min(x0 + 1, pictureWidth - 1);
            const uint32_t cx = std::min(horizontalCrop / 2 + p, chroma.columns - 1);
            out[4 * p] = average(lumaA[x0], lumaB[x0]);
            out[4 * p + 1] = average(cbA[cx], cbB[cx]);
            out[4 * p + 2] = average(lumaA[x1], lumaB[x1]);
            out[4 * p + 3] = average(crA[cx], crB[cx]);
        }
    }
    *width = outputWidth;
    *height = outputHeight;
}

void YUV12_to_YUY2(uint8_t* destination, const uint8_t* luma, const uint8_t* chroma1, const uint8_t* chroma2,
                   uint32_t sourceStride, uint32_t destinationStride, uint32_t width, uint32_t height) {
    if (!destination || height < 3) return;
    uint32_t convertedWidth = width;
    uint32_t convertedHeight = height;
    YUV12_to_YUY2(destination, luma, chroma1, chroma2, sourceStride, destinationStride, &convertedWidth,
                  &convertedHeight, 0, 1);
    if (convertedHeight == 0) return;
    const std::size_t rowBytes = std::size_t{(convertedWidth + 1) / 2} * 4;
    const uint8_t* last = destination + std::size_t{convertedHeight - 1} * destinationStride;
    for (uint32_t r = convertedHeight; r < height; ++r)
        std::memmove(destination + std::size_t{r} * destinationStride, last, rowBytes);
}

void YUV12_to_YUY2_NF(uint8_t* destination, const uint8_t* luma, const uint8_t* chroma1, const uint8_t* chroma2,
                      uint32_t sourceStride, uint32_t destinationStride, uint32_t* width, uint32_t* height,
                      uint32_t horizontalCrop, uint32_t verticalCrop) {
    if (!destination || !luma || !chroma1 || !chroma2 || !width || !height) return;
    const uint32_t pictureWidth = *width;
    const uint32_t pictureHeight = *height;
    if (uint64_t{horizontalCrop} * 2 >= pictureWidth || uint64_t{verticalCrop} * 2 >= pictureHeight) {
        *width = 0;
        *height = 0;
        return;
    }
    const uint32_t outputWidth = (pictureWidth - 2 * horizontalCrop) / 16 * 16;
    const uint32_t outputHeight = (pictureHeight - 2 * verticalCrop) / 2 * 2;
    const ChromaPlanes chroma = chromaFor(sourceStride, pictureWidth, pictureHeight);

    for (uint32_t r = 0; r < outputHeight; ++r) {
        const uint8_t* lumaRow = luma + std::size_t{verticalCrop + r} * sourceStride;
        // Both lines of a field pair share one chroma row: no mixing of fields.
        const uint32_t chromaRow = std::min(verticalCrop / 2 + r / 2, chroma.rows - 1);
        const uint8_t* cb = chroma1 + chromaRow * chroma.stride;
        const uint8_t* cr = chroma2 + chromaRow * chroma.stride;
        uint8_t* out = destination + std::size_t{r} * destinationStride;
        // The width rounded down to 16 keeps every luma and chroma column of
        // the row inside the planes: hc / 2 + (W - 2 hc) / 2 <= (W + 1) / 2.
        copiedPairs(out, lumaRow + horizontalCrop, cb + horizontalCrop / 2, cr + horizontalCrop / 2, outputWidth / 2);
    }
    *width = outputWidth;
    *height = outputHeight;
}

void YUY2_to_RGB32(uint8_t* destination, const uint8_t* source, uint32_t width, uint32_t height,
                   uint32_t sourceStride, uint32_t destinationStride) {
    if (!destination || !source) return;
    for (uint32_t r = 0; r < height; ++r) {
        const uint8_t* in = source + std::size_t{r} * sourceStride;
        uint8_t* out = destination + std::size_t{height - 1 - r} * destinationStride;
        for (uint32_t x = 0; x < width; x += 2) {
            const uint8_t* group = in + std::size_t{x} * 2;
            toBgr(out + std::size_t{x} * 4, group[0], group[1], group[3]);
            if (x + 1 < width) toBgr(out + std::size_t{x} * 4 + 4, group[2], group[1], group[3]);
        }
    }
}

bool UtlScreenShotConvProc(uint8_t* destination, uint32_t destinationWidth, uint32_t destinationHeight,
                           uint32_t destinationStride, uint32_t destinationBits, uint32_t /*reserved1*/,
                           uint32_t /*reserved2*/, const uint8_t* luma, const uint8_t* chroma1,
                           const uint8_t* chroma2, uint32_t pictureWidth, uint32_t pictureHeight,
                           void** workBuffer1, void** workBuffer2) {
    if (!destination || !luma || !chroma1 || !chroma2 || !workBuffer1 || !workBuffer2) return false;
    if (pictureWidth < 2 || pictureHeight < 3 || pictureWidth > UTL_SCREENSHOT_MAX_PICTURE_SIDE ||
        pictureHeight > UTL_SCREENSHOT_MAX_PICTURE_SIDE)
        return false;
    if (destinationBits != 16 && destinationBits != 24 && destinationBits != 32) return false;
    if (destinationWidth == 0 || destinationHeight == 0) return false;
    if (uint64_t{destinationWidth} * (destinationBits / 8) > destinationStride) return false;

    // Sized by the picture, not by the screenshot: an HD frame must fit.
    const std::size_t yuy2Stride = std::size_t{(pictureWidth + 1) / 2} * 4;
    const std::size_t rgbStride = std::size_t{pictureWidth} * 4;
    uint8_t* yuy2 = workBuffer(workBuffer1, yuy2Stride * pictureHeight);
    uint8_t* rgb = workBuffer(workBuffer2, rgbStride * pictureHeight);
    if (!yuy2 || !rgb) return false;

    YUV12_to_YUY2(yuy2, luma, chroma1, chroma2, pictureWidth, static_cast<uint32_t>(yuy2Stride), pictureWidth,
                  pictureHeight);
    YUY2_to_RGB32(rgb, yuy2, pictureWidth, pictureHeight, static_cast<uint32_t>(yuy2Stride),
                  static_cast<uint32_t>(rgbStride));

    const utilon::detail::Rgb32Rows picture{rgb, rgbStride, pictureWidth, pictureHeight};
    const bool wideVertically = pictureHeight / destinationHeight >= 2;
    const bool wideHorizontally = pictureWidth / destinationWidth >= 2;
    std::vector<uint32_t> row(pictureWidth);
    std::vector<uint32_t> scaled(destinationWidth);
    for (uint32_t j = 0; j < destinationHeight; ++j) {
        const auto first = static_cast<uint32_t>(uint64_t{pictureHeight} * j / destinationHeight);
        if (pictureHeight > destinationHeight) {
            utilon::detail::filterRowsVertically(picture, first, wideVertically, row);
        } else {
            const uint8_t* from = picture.row(first);
            for (uint32_t x = 0; x < pictureWidth; ++x)
                row[x] = loadPixel(from + std::size_t{x} * 4);
        }
        if (pictureWidth > destinationWidth)
            utilon::detail::sampleRowHorizontally(row, wideHorizontally, scaled);
        else
            utilon::detail::stretchRowHorizontally(row, scaled);
        storeAtDepth(destination + std::size_t{j} * destinationStride, scaled, destinationBits);
    }
    return true;
}

void UtlScreenShotConvFree(void** workBuffer1, void** workBuffer2) {
    for (void** slot : {workBuffer1, workBuffer2}) {
        if (!slot) continue;
        GrdHeapFree(nullptr, 0, *slot);
        *slot = nullptr;
    }
}
