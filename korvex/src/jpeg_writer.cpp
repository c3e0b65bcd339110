// JPEG pictures through libjpeg's compressor (the 6b interface).
#include "korvex/src/picture_files.h"

#include <csetjmp>
#include <cstdio>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>

namespace telvana::korvex {

namespace {

constexpr uint32_t kMaxQuality = 100;
constexpr int kMaxRowBytes = 12288;

// libjpeg's own error exit ends the process; a writer must fail instead.
// The manager comes first, so libjpeg's pointer to it is one to this.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf exit;
};

[[noreturn]] void leaveOnError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->exit, 1);
}

// Warnings and traces would go to stderr of whatever program holds the kernel.
void stayQuiet(j_common_ptr) {}

// Top row first, each pixel as R, G, B.
void fillRow(const PictureView& picture, int y, JSAMPLE* row) {
    for (int x = 0; x < picture.width(); ++x) {
        const uint32_t rgb = picture.rgb(x, y);
        *row++ = static_cast<JSAMPLE>(rgb >> 16);
        *row++ = static_cast<JSAMPLE>(rgb >> 8);
        *row++ = static_cast<JSAMPLE>(rgb);
    }
}

// Only plain data lives in this frame: a longjmp out of libjpeg lands here
// and skips no destructor. `row` holds room for one scan line.
bool compress(const PictureView& picture, std::FILE* out, int quality, JSAMPLE* row) {
    jpeg_compress_struct compressor{};
    JpegErrors errors{};
    compressor.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = leaveOnError;
    errors.manager.output_message = stayQuiet;
    if (setjmp(errors.exit)) {
        jpeg_destroy_compress(&compressor);
        return false;
    }
    jpeg_create_compress(&compressor);
    jpeg_stdio_dest(&compressor, out);
    compressor.image_width = static_cast<JDIMENSION>(picture.width());
    compressor.image_height = static_cast<JDIMENSION>(picture.height());
    compressor.input_components = 3;
    compressor.in_color_space = JCS_RGB;
    jpeg_set_defaults(&compressor);
    jpeg_set_quality(&compressor, quality, FALSE);
    jpeg_start_compress(&compressor, TRUE);
    while (compressor.next_scanline < compressor.image_height) {
        fillRow(picture, static_cast<int>(compressor.next_scanline), row);
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&compressor, rows, 1);
    }
    jpeg_finish_compress(&compressor);
    jpeg_destroy_compress(&compressor);
    return true;
}

} // namespace

bool writeJpegFile(const PictureView& picture, const std::string& path, uint32_t quality) {
    if (picture.width() < 0 || picture.height() < 0 || picture.width() * 3 > kMaxRowBytes) return false;
    NewFile file(path);
    if (!file.isOpen()) return false;
    // The stream gets its own descriptor, so that the file keeps the
    // right to remove what the stream could not finish.
    const int streamFd = ::dup(file.fd());
    std::FILE* out = streamFd >= 0 ? ::fdopen(streamFd, "wb") : nullptr;
    if (!out) {
        if (streamFd >= 0) ::close(streamFd);
        return file.finish(false);
    }
    std::vector<JSAMPLE> row(static_cast<size_t>(picture.width()) * 3 + 1);
    bool written = compress(picture, out, static_cast<int>(quality > kMaxQuality ? kMaxQuality : quality), row.data());
    // A short fwrite of the last buffer shows only in fflush/fclose.
    written = std::fclose(out) == 0 && written;
    return file.finish(written);
}

} // namespace telvana::korvex
