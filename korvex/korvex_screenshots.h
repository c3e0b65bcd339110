#pragma once
// The kernel's exports for still pictures: a screenshot of the video or of
// the teletext page, and writing a picture as BMP, JPEG and/or text files.
//
// A picture is a device-independent bitmap in one block (utilon/bitmap.h):
// a 40-byte _BITMAPINFOHEADER followed by the pixel rows, bottom row first.
// Pictures that the kernel hands out come from the guarded heap; the caller
// owns them and releases them with NxDvrFreeBitmap. A video screenshot is
// 768 x 576 at 32 bits per pixel, a teletext one 560 x 450 at 32 bits.
//
// Threads: the application's user-interface thread. The screenshots take
// the kernel lock only to reach the viewer or the teletext host, never while
// they wait for the decoder's picture. NxDvrSaveBitmap and NxDvrFreeBitmap
// take no lock and touch no kernel state.
#include "korvex/korvex.h"

#include <cstdint>

// Bits of NxDvrSaveBitmap's `formats`; written in this order.
inline constexpr uint32_t NXDVR_PICTURE_BMP = 0x1;  // base + ".BMP"
inline constexpr uint32_t NXDVR_PICTURE_JPEG = 0x2; // base + ".JPG"
inline constexpr uint32_t NXDVR_PICTURE_TEXT = 0x4; // base + ".TXT": the text of a rendered teletext page

// Longest file name a writer forms, terminator included; a base path whose
// name with the extension would reach it is refused.
inline constexpr uint32_t NXDVR_PICTURE_PATH_MAX = 292;

// Proposed names, without extension, from the local time:
//   video     "PIC__YYYY-MM-DD__hh_mm_ss_mmmm"           (30 characters)
//   teletext  "TTX__PPP__YYYY-MM-DD__hh_mm_ss_mmmm"      (35 characters)
inline constexpr uint32_t NXDVR_VIDEO_NAME_LENGTH = 30;
inline constexpr uint32_t NXDVR_TELETEXT_NAME_LENGTH = 35;

// Takes the decoder's current picture: arms the decoder, then asks for the
// picture every 10 ms until it comes or 1000 ms have passed since arming.
// `name` (may be null) of `nameSize` bytes is emptied first and, on
// success, receives the proposed video name.
//
// Ownership: on success *out (when `out` is given) owns the picture;
// without `out` the picture is freed at once. On E_FAIL *out is null and
// the kernel has freed any picture it took, also when only the name did
// not fit (nameSize <= NXDVR_VIDEO_NAME_LENGTH), so no caller leaks.
//
// E_FAIL without a viewer, when no picture came within 1000 ms, or when
// the name does not fit.
KORVEX_API int32_t NxDvrVideoScreenShot(_BITMAPINFOHEADER** out, char* name, uint32_t nameSize);

// The same for the teletext host's current page rendered 560 x 450 with
// the fixed screenshot colours, named with the page number. E_FAIL without
// a teletext host or without a page; ownership as NxDvrVideoScreenShot.
KORVEX_API int32_t NxDvrTeletextScreenShot(_BITMAPINFOHEADER** out, char* name, uint32_t nameSize);

// Writes `picture` as base + ".BMP", ".JPG" and/or ".TXT", one file per bit
// of `formats` (NXDVR_PICTURE_...), in that order. `jpegQuality` above 100
// is taken as 100. The picture is the caller's and is checked as outside
// input: its header against its block (`pictureSize` bytes, header and
// pixels) before any pixel is read.
//
// Every requested writer runs even when an earlier one failed. A writer
// that fails leaves no file of its name behind (a file it could not finish
// is removed). Returns 0 when every requested file was written, E_FAIL for
// a null picture or base path, or when any writer failed.
KORVEX_API int32_t NxDvrSaveBitmap(const _BITMAPINFOHEADER* picture, uint32_t pictureSize, const char* basePath,
                                   uint32_t formats, uint32_t jpegQuality);
// For a picture in the layout the kernel hands out: a 40-byte header with
// the rows right behind it, the block being exactly that long (as NewDIB
// makes it). A picture with a longer header needs the block size above;
// here it fails (formats 0 still succeed).
KORVEX_API int32_t NxDvrSaveBitmap(const _BITMAPINFOHEADER* picture, const char* basePath, uint32_t formats,
                                   uint32_t jpegQuality);

// Frees *picture and nulls it. E_FAIL for a null pointer or a null picture.
KORVEX_API int32_t NxDvrFreeBitmap(_BITMAPINFOHEADER** picture);
