#pragma once
// Device-independent bitmaps (DIBs): one heap block holding a bitmap
// information header directly followed by the pixel rows, the layout of a BMP
// file behind its 14-byte file header.
//
// - Rows are stored bottom row first, each padded to a multiple of 4 bytes:
//   stride = ((bits per pixel * width / 8) + 3) / 4 * 4.
// - Pixels start biSize bytes after the block start (40 for every DIB this
//   library makes).
// - 24 and 32 bits: blue, green, red (then a fourth byte at 32 bits, kept as
//   it comes); 16 bits: 5-5-5, red in bits 10-14, green 5-9, blue 0-4.
// - Blocks come from the guarded heap (GrdHeapAlloc), so a DIB may be handed
//   to another library; release it with FreeDIB.
//
// The records below are stored exactly as in the file: little-endian, no
// padding. None of the functions keeps state; any thread may call them.
#include "utilon/utilon_api.h"

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "bitmap records are read and written in the machine's byte order");

// Values of _BITMAPINFOHEADER::biCompression that are accepted.
inline constexpr uint32_t BI_RGB = 0;
inline constexpr uint32_t BI_BITFIELDS = 3;

// "BM": the first two bytes of a BMP file read as a little-endian word.
inline constexpr uint16_t BITMAP_FILE_TYPE = 0x4D42;

// Size limits of an accepted header (CheckBitmapInfoHeader).
inline constexpr int32_t DIB_MAX_WIDTH = 2560;
inline constexpr int32_t DIB_MAX_HEIGHT = 2048;

#pragma pack(push, 1)
// The 14 bytes at the start of a BMP file.
struct _BITMAPFILEHEADER {
    uint16_t bfType;      // BITMAP_FILE_TYPE
    uint32_t bfSize;      // whole file, in bytes
    uint16_t bfReserved1; // 0
    uint16_t bfReserved2; // 0
    uint32_t bfOffBits;   // from the file start to the first pixel row
};
#pragma pack(pop)
static_assert(sizeof(_BITMAPFILEHEADER) == 14);
static_assert(offsetof(_BITMAPFILEHEADER, bfType) == 0);
static_assert(offsetof(_BITMAPFILEHEADER, bfSize) == 2);
static_assert(offsetof(_BITMAPFILEHEADER, bfReserved1) == 6);
static_assert(offsetof(_BITMAPFILEHEADER, bfReserved2) == 8);
static_assert(offsetof(_BITMAPFILEHEADER, bfOffBits) == 10);

// The 40-byte bitmap information header; later, longer header versions start
// with the same fields.
struct _BITMAPINFOHEADER {
    uint32_t biSize;          // bytes in this header (40 here, more in later versions)
    int32_t biWidth;          // pixels
    int32_t biHeight;         // pixels; the accepted DIBs are bottom-up (>= 0)
    uint16_t biPlanes;        // 1
    uint16_t biBitCount;      // bits per pixel
    uint32_t biCompression;   // BI_RGB or BI_BITFIELDS
    uint32_t biSizeImage;     // bytes of pixel data (may be 0 in files for BI_RGB)
    int32_t biXPelsPerMeter;  // resolution, informational only
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;       // palette entries; palettes are not supported
    uint32_t biClrImportant;
};
static_assert(sizeof(_BITMAPINFOHEADER) == 40);
static_assert(offsetof(_BITMAPINFOHEADER, biSize) == 0);
static_assert(offsetof(_BITMAPINFOHEADER, biWidth) == 4);
static_assert(offsetof(_BITMAPINFOHEADER, biHeight) == 8);
static_assert(offsetof(_BITMAPINFOHEADER, biPlanes) == 12);
static_assert(offsetof(_BITMAPINFOHEADER, biBitCount) == 14);
static_assert(offsetof(_BITMAPINFOHEADER, biCompression) == 16);
static_assert(offsetof(_BITMAPINFOHEADER, biSizeImage) == 20);
static_assert(offsetof(_BITMAPINFOHEADER, biXPelsPerMeter) == 24);
static_assert(offsetof(_BITMAPINFOHEADER, biYPelsPerMeter) == 28);
static_assert(offsetof(_BITMAPINFOHEADER, biClrUsed) == 32);
static_assert(offsetof(_BITMAPINFOHEADER, biClrImportant) == 36);

// A DIB is addressed by its header; the pixels follow it in the same block.
using DIB = _BITMAPINFOHEADER;

// Row stride in bytes. 0 for null, a header shorter than 40 bytes, a negative
// width, or a stride that does not fit 32 bits.
UTILON_API uint32_t GetDIBStride(const DIB* dib);

// stride * |height|: the bytes of pixel data. 0 as for GetDIBStride, and when
// the product does not fit 32 bits.
UTILON_API uint32_t GetDIBSize(const DIB* dib);

// The pixel in column x of row y counted from the top. 16 bits: each 5-bit
// component times 8; 24/32 bits: the red, green and blue bytes. Outside the
// picture (a negative height has no rows), for a header that fails
// CheckBitmapInfoHeader, or for other depths all three are 0. Any output
// pointer may be null. Result: r * 65536 + g * 256 + b.
UTILON_API uint32_t GetDIBPixel(const DIB* dib, int x, int y, uint32_t* r, uint32_t* g, uint32_t* b);

// True for a header this library handles: biSize >= 40; 16, 24 or 32 bits
// per pixel; BI_RGB or BI_BITFIELDS; one plane; 0 <= width <= 2560;
// 0 <= height <= 2048.
UTILON_API bool CheckBitmapInfoHeader(const _BITMAPINFOHEADER* header);

// A new uncompressed DIB with a 40-byte header (biSizeImage filled in, pixel
// data not cleared), or null when the header would fail the check or memory
// runs out. When `pixels` is given, *pixels points behind the header (null on
// failure).
UTILON_API DIB* NewDIB(int width, int height, int bitsPerPixel, uint8_t** pixels);

// Frees *dib and sets it to null; null and *dib == null are accepted.
UTILON_API void FreeDIB(DIB** dib);

// Reads a BMP file into a new DIB with a 40-byte header, or null.
// The file is outside input and every field is checked against its size:
// "BM" signature; bfSize not beyond the file; an information header of at
// least 40 bytes (later, longer versions too) that passes the check and lies
// inside the file; the pixel offset behind that header; all pixel rows and a
// nonzero biSizeImage inside the file. Bit fields are accepted only for 16
// and 32 bits with the masks of the plain layouts, so that every loaded DIB
// reads like an uncompressed one (it is returned as BI_RGB). Palettes (8 bits
// and less) and top-down pictures are refused.
UTILON_API DIB* LoadDIB(const char* fileName);

// Writes a BMP file: the 14-byte file header ("BM", size 14 + header + pixels,
// pixel offset 14 + header, reserved words 0), the header and the pixels.
// `fd` is an open file written from its current position; with fd < 0 the
// file `fileName` is created (replacing an existing one) and closed after,
// and removed again when writing fails. A DIB that fails the check writes
// nothing. True when everything was written.
UTILON_API bool SaveDibEx(int fd, const char* fileName, const DIB* dib);

// SaveDibEx with no open file.
UTILON_API bool SaveDib(const char* fileName, const DIB* dib);

// Scales a 32-bit source down into the existing 32-bit target, filtering
// (blurring) on the way even at equal sizes. False, leaving the target
// untouched, when either header fails the check, either is not 32 bits, the
// target is empty, or it is wider or higher than the source.
UTILON_API bool ShrinkDIB(const DIB* source, DIB* target);
