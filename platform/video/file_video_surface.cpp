#include "platform/video/file_video_surface.h"

#include "platform/video/image_files.h"

#include <algorithm>
#include <cstdio>

namespace telvana::video {

FileVideoSurface::FileVideoSurface(FileSurfaceOptions options) : options_(std::move(options)) {
    if (options_.every == 0) options_.every = 1;
}

Size FileVideoSurface::outputSize() const {
    if (options_.outputSize.width > 0 && options_.outputSize.height > 0) return options_.outputSize;
    std::lock_guard lock(fileMutex_);
    return lastDisplaySize_;
}

void FileVideoSurface::presentFrame(const Yuy2Frame& frame) {
    if (!frame.complete()) return;
    uint32_t ax = 0, ay = 0;
    visibleAspect(frame, &ax, &ay);
    const int32_t visibleHeight = frame.visible == Rect{} ? int32_t(frame.height) : frame.visible.height();
    const Size display{ax && ay ? std::max(1, int32_t(int64_t(visibleHeight) * ax / ay)) : int32_t(frame.width),
                       std::max(1, visibleHeight)};
    std::lock_guard lock(fileMutex_);
    lastDisplaySize_ = display;
    const uint64_t index = index_++;
    const bool chosen = index >= options_.firstFrame && (index - options_.firstFrame) % options_.every == 0 &&
                        (options_.maxFiles == 0 || files_.size() < options_.maxFiles);
    const Size size = options_.outputSize.width > 0 && options_.outputSize.height > 0 ? options_.outputSize : display;
    setOutputSize(size);
    NullVideoSurface::presentFrame(frame);
    if (!chosen) return;
    char name[32];
    std::snprintf(name, sizeof name, "%06llu", static_cast<unsigned long long>(index));
    const bool jpeg = options_.format == FileSurfaceOptions::Format::Jpeg;
    const std::filesystem::path path = options_.folder / (options_.prefix + name + (jpeg ? ".jpg" : ".ppm"));
    const Rgb32Image output = render();
    if (jpeg ? writeJpeg(path, output) : writePpm(path, output)) {
        files_.push_back(path);
    } else {
        ++failures_;
    }
}

std::vector<std::filesystem::path> FileVideoSurface::files() const {
    std::lock_guard lock(fileMutex_);
    return files_;
}

uint64_t FileVideoSurface::failures() const {
    std::lock_guard lock(fileMutex_);
    return failures_;
}

} // namespace telvana::video
