/*
 * Converts Rgb32Image to and from picture files: binary PPM both ways and JPEG for writing. The
 * writers take the low three bytes of each pixel as red, green, blue and drop the top byte, while
 * the PPM reader sets it to kOpaque. readPpm only loads the bytes and leaves every check to
 * parsePpm, so an unreadable file gives an empty buffer that parsePpm refuses.
 */
#include "platform/video/image_files.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace telvana::video {

bool writePpm(const std::filesystem::path& path, const Rgb32Image& image) {
    if (image.empty()) return false;
    std::vector<uint8_t> bytes;
    // For a 2 x 1 image the header is "P6\n2 1\n255\n", followed by six pixel bytes.
    const std::string header = "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    bytes.reserve(header.size() + image.pixels.size() * 3);
    bytes.insert(bytes.end(), header.begin(), header.end());
    for (const uint32_t pixel : image.pixels) {
        bytes.push_back(uint8_t(pixel >> 16));
        bytes.push_back(uint8_t(pixel >> 8));
        bytes.push_back(uint8_t(pixel));
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // A failed open or write leaves the stream failed, and the flush result reports either.
    return bool(out.flush());
}

std::optional<Rgb32Image> readPpm(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return parsePpm(bytes);
}

std::optional<Rgb32Image> parsePpm(std::span<const uint8_t> bytes) {
    size_t at = 0;
    auto skipSpaceAndComments = [&] {
        while (at < bytes.size()) {
            if (bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n') ++at;
            } else if (std::isspace(bytes[at])) {
                ++at;
            } else {
                break;
            }
        }
    };
    auto number = [&]() -> long {
        skipSpaceAndComments();
        long value = 0;
        size_t digits = 0;
        while (at < bytes.size() && std::isdigit(bytes[at]) && digits < 9) value = value * 10 + (bytes[at++] - '0'), ++digits;
        // -1 stands for a missing number and fails the checks below just as zero does.
        return digits ? value : -1;
    };
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '6') return std::nullopt;
    at = 2;
    const long width = number(), height = number(), maxValue = number();
    // The 16384 limit keeps width * height * 3 within size_t and the sizes within int32_t.
    if (width <= 0 || height <= 0 || maxValue != 255 || width > 16384 || height > 16384) return std::nullopt;
    // Exactly one whitespace byte ends the header, so pixel bytes that look like spaces are not
    // skipped.
    if (at >= bytes.size() || !std::isspace(bytes[at])) return std::nullopt;
    ++at;
    // at is at most bytes.size() here, so the subtraction cannot wrap; bytes after the pixels are
    // ignored.
    if (bytes.size() - at < size_t(width) * size_t(height) * 3) return std::nullopt;
    Rgb32Image image(static_cast<int32_t>(width), static_cast<int32_t>(height));
    for (uint32_t& pixel : image.pixels) {
        pixel = kOpaque | uint32_t(bytes[at]) << 16 | uint32_t(bytes[at + 1]) << 8 | bytes[at + 2];
        at += 3;
    }
    return image;
}

bool writeJpeg(const std::filesystem::path& path, const Rgb32Image& image, int quality) {
    if (image.empty()) return false;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    jpeg_compress_struct compressor{};
    jpeg_error_mgr errors{};
    compressor.err = jpeg_std_error(&errors);
    // The standard error manager exits the process on a fatal error; these
    // parameters are all valid, so only a write error can come, and that is
    // seen by fclose below.
    jpeg_create_compress(&compressor);
    jpeg_stdio_dest(&compressor, file);
    compressor.image_width = JDIMENSION(image.width);
    compressor.image_height = JDIMENSION(image.height);
    compressor.input_components = 3;
    compressor.in_color_space = JCS_RGB;
    jpeg_set_defaults(&compressor);
    // TRUE limits the quantization tables to baseline values.
    jpeg_set_quality(&compressor, std::clamp(quality, 1, 100), TRUE);
    jpeg_start_compress(&compressor, TRUE);
    std::vector<JSAMPLE> row(size_t(image.width) * 3);
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            const uint32_t pixel = image.at(x, y);
            row[size_t(x) * 3] = JSAMPLE(pixel >> 16);
            row[size_t(x) * 3 + 1] = JSAMPLE(pixel >> 8);
            row[size_t(x) * 3 + 2] = JSAMPLE(pixel);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&compressor, rows, 1);
    }
    jpeg_finish_compress(&compressor);
    jpeg_destroy_compress(&compressor);
    // ferror must be read before fclose; fclose then also reports a failed final flush.
    const bool flushed = std::ferror(file) == 0;
    return std::fclose(file) == 0 && flushed;
}

} // namespace telvana::video
