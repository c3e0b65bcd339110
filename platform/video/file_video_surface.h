#pragma once
// A surface that writes chosen pictures, with the OSD laid over them as a
// window would show it, to numbered picture files: for running headless and
// for checking the decoder's output with other programs.
#include "platform/video/null_video_surface.h"

#include <filesystem>
#include <string>
#include <vector>

namespace telvana::video {

struct FileSurfaceOptions {
    std::filesystem::path folder;
    std::string prefix = "frame-";
    enum class Format { Ppm, Jpeg } format = Format::Ppm;
    uint64_t firstFrame = 0; // index of the first picture written (0 = the first presented)
    uint64_t every = 1;      // then every n-th picture
    uint64_t maxFiles = 0;   // 0 = no limit
    // The size of the written pictures; {0, 0} = the picture's display size
    // (its height, and the width its aspect ratio gives).
    Size outputSize;
};

class FileVideoSurface final : public NullVideoSurface {
public:
    explicit FileVideoSurface(FileSurfaceOptions options);

    void presentFrame(const Yuy2Frame& frame) override;
    Size outputSize() const override;

    // The files written so far, in order.
    std::vector<std::filesystem::path> files() const;
    // Writes that failed (folder missing, disk full); never fatal.
    uint64_t failures() const;

private:
    FileSurfaceOptions options_;
    mutable std::mutex fileMutex_;
    uint64_t index_ = 0;
    Size lastDisplaySize_{720, 576};
    std::vector<std::filesystem::path> files_;
    uint64_t failures_ = 0;
};

} // namespace telvana::video
