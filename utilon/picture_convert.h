#pragma once
// Pixel-format conversions of the video path: planar YUV 4:2:0 to YUY2 for the
// decoder's output, YUY2 to 32-bit RGB, and the screenshot conversion that
// fills a bottom-up RGB picture from a decoded frame.
//
// Planar pictures: the luma plane has `sourceStride` bytes per row, each
// chroma plane (sourceStride + 1) / 2, with (height + 1) / 2 rows. The first
// chroma plane is Cb (U) and the second Cr (V): YUY2 carries them in that
// order, Y0 Cb Y1 Cr. Samples are studio range (ITU-R BT.601: luma 16..235,
// chroma 16..240 around 128).
//
// None of the conversions keeps state; the screenshot conversion only reuses
// the work buffers its caller keeps.
#include "utilon/utilon_api.h"

#include <cstdint>

// Planar 4:2:0 to YUY2 with line averaging: output row r is the truncated
// average of luma rows vc + r and vc + r + 1 (the last row repeats past the
// bottom), with chroma from the average of chroma rows (vc + r - 1) / 2 and
// the one below. Output size (W - 2 hc) x (H - 2 vc), luma taken from column
// hc and chroma from hc / 2; written back to *width and *height (both 0 when
// the crop leaves nothing, and then nothing is written). Null pointers
// convert nothing.
UTILON_API void YUV12_to_YUY2(uint8_t* destination, const uint8_t* luma, const uint8_t* chroma1,
                              const uint8_t* chroma2, uint32_t sourceStride, uint32_t destinationStride,
                              uint32_t* width, uint32_t* height, uint32_t horizontalCrop, uint32_t verticalCrop);

// The full-height form used for screenshots: converts width x height with a
// vertical crop of 1 and repeats the last converted row in the two rows below
// it, so all `height` rows (at least 3) are written.
UTILON_API void YUV12_to_YUY2(uint8_t* destination, const uint8_t* luma, const uint8_t* chroma1,
                              const uint8_t* chroma2, uint32_t sourceStride, uint32_t destinationStride,
                              uint32_t width, uint32_t height);

// Planar 4:2:0 to YUY2 keeping the two fields apart: output rows 2i and 2i + 1
// are luma rows vc + 2i and vc + 2i + 1 unchanged, both with chroma row
// vc / 2 + i. The width (W - 2 hc) is rounded down to a multiple of 16, the
// height (H - 2 vc) to even; both are written back.
UTILON_API void YUV12_to_YUY2_NF(uint8_t* destination, const uint8_t* luma, const uint8_t* chroma1,
                                 const uint8_t* chroma2, uint32_t sourceStride, uint32_t destinationStride,
                                 uint32_t* width, uint32_t* height, uint32_t horizontalCrop,
                                 uint32_t verticalCrop);

// YUY2 to 32-bit blue, green, red pixels (the fourth byte is not written),
// BT.601 studio range to full range, rounded and limited to 0..255. The first
// source row becomes the last destination row (a bottom-up picture). An odd
// width converts its last pixel from a final half group.
UTILON_API void YUY2_to_RGB32(uint8_t* destination, const uint8_t* source, uint32_t width, uint32_t height,
                              uint32_t sourceStride, uint32_t destinationStride);

// Largest decoded picture the screenshot conversion accepts, in either
// direction.
inline constexpr uint32_t UTL_SCREENSHOT_MAX_PICTURE_SIDE = 4096;

// Converts a decoded planar picture (pictureWidth x pictureHeight, luma
// stride = pictureWidth) into a bottom-up RGB picture of destinationWidth x
// destinationHeight at 16, 24 or 32 bits per pixel (rows `destinationStride`
// bytes apart, in stored order). A narrower or lower picture is stretched by
// repeating the nearest pixel or row; a wider or higher one is scaled down
// with the ShrinkDIB filters. 24 bits store blue, green, red; 16 bits the
// 5-5-5 value of the top bits of red, green, blue.
// The work buffers are allocated on first use, grown when a larger picture
// comes, and kept in *workBuffer1 / *workBuffer2 for the next call; release
// them with UtlScreenShotConvFree. `reserved1` and `reserved2` are not read.
// False, writing nothing, for null pointers, a picture below 3 rows or 2
// columns or beyond the maximum, an empty destination, a stride too small for
// a row, another depth, or when memory runs out.
UTILON_API bool UtlScreenShotConvProc(uint8_t* destination, uint32_t destinationWidth, uint32_t destinationHeight,
                                      uint32_t destinationStride, uint32_t destinationBits, uint32_t reserved1,
                                      uint32_t reserved2, const uint8_t* luma, const uint8_t* chroma1,
                                      const uint8_t* chroma2, uint32_t pictureWidth, uint32_t pictureHeight,
                                      void** workBuffer1, void** workBuffer2);

// Frees both work buffers and sets them to null; null pointers are accepted.
UTILON_API void UtlScreenShotConvFree(void** workBuffer1, void** workBuffer2);
