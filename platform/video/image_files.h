#pragma once
// Writing RGB images to picture files for the file surface and for tests.
#include "platform/video/video_frame.h"

#include <filesystem>
#include <optional>
#include <span>

namespace telvana::video {

// Binary PPM (P6), 8 bits per component. False when the file cannot be written.
bool writePpm(const std::filesystem::path& path, const Rgb32Image& image);
// Baseline JPEG through libjpeg, quality 1 to 100.
bool writeJpeg(const std::filesystem::path& path, const Rgb32Image& image, int quality = 90);
// Reads a binary PPM with maxval 255 (what writePpm writes, and what other
// programs write); nullopt for anything else or a short file.
std::optional<Rgb32Image> readPpm(const std::filesystem::path& path);
// The same from bytes in memory; never reads beyond `bytes`.
std::optional<Rgb32Image> parsePpm(std::span<const uint8_t> bytes);

} // namespace telvana::video
