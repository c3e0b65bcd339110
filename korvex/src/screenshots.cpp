// Screenshots of the video and of the teletext page, and the picture files.
#include "korvex/korvex_screenshots.h"

#include "korvex/src/kernel_state.h"
#include "korvex/src/picture_files.h"
#include "korvex/src/screenshot_names.h"
#include "utilon/bitmap.h"

#include <chrono>
#include <cstdio>
#include <cstring>

using namespace telvana::korvex;

namespace telvana::korvex {

namespace {

std::string dateTimePart(const _NXDVRSYSTEMTIME& time) {
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u__%02u_%02u_%02u_%04u", time.year, time.month, time.day, time.hour,
                  time.minute, time.second, time.milliseconds);
    return text;
}

} // namespace

std::string proposedVideoName(const _NXDVRSYSTEMTIME& time) { return "PIC__" + dateTimePart(time); }

std::string proposedTeletextName(uint32_t page, const _NXDVRSYSTEMTIME& time) {
    char number[16];
    std::snprintf(number, sizeof number, "%03u", page);
    return "TTX__" + std::string(number) + "__" + dateTimePart(time);
}

} // namespace telvana::korvex

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;
using namespace std::chrono_literals;

constexpr std::chrono::nanoseconds kPollInterval = 10ms;
constexpr std::chrono::nanoseconds kPictureWait = 1000ms;

// The decoder's next picture: arm, then ask every 10 ms until it comes or a
// second has passed. Holds no kernel lock while it waits.
_BITMAPINFOHEADER* waitForDecoderPicture() {
    KernelState& k = kernel();
    std::shared_ptr<Viewer> viewer;
    {
        Lock guard(k.kernelLock);
        viewer = k.objects.viewer;
    }
    if (!viewer || !viewer->armScreenshot()) return nullptr;
    auto& clock = const_cast<telvana::sys::Clock&>(k.clock());
    const auto armed = clock.now();
    for (;;) {
        clock.sleepFor(kPollInterval);
        if (_BITMAPINFOHEADER* picture = viewer->takeScreenshot()) return picture;
        if (clock.now() - armed >= kPictureWait) return nullptr;
    }
}

// Hands `picture` over with its proposed name, or frees it: on failure the
// caller never holds a picture, so none leaks.
int32_t handOver(_BITMAPINFOHEADER* picture, const std::string& proposed, _BITMAPINFOHEADER** out, char* name,
                 uint32_t nameSize) {
    if (!picture) return NXDVR_E_FAIL;
    if (name && nameSize > 0) {
        if (proposed.size() >= nameSize) {
            FreeDIB(&picture);
            return NXDVR_E_FAIL;
        }
        std::memcpy(name, proposed.c_str(), proposed.size() + 1);
    }
    if (out) *out = picture;
    else FreeDIB(&picture);
    return NXDVR_S_OK;
}

_NXDVRSYSTEMTIME localTimeNow() {
    _NXDVRSYSTEMTIME now{};
    NxDvrGetTime(&now);
    return now;
}

void clearOutputs(_BITMAPINFOHEADER** out, char* name, uint32_t nameSize) {
    if (out) *out = nullptr;
    if (name && nameSize > 0) name[0] = '\0';
}

// Every requested writer runs; the result tells whether all of them wrote
// their file.
int32_t savePicture(const PictureView& picture, const char* basePath, uint32_t formats, uint32_t quality) {
    bool allWritten = true;
    auto run = [&](uint32_t bit, const char* extension, auto&& write) {
        if (!(formats & bit)) return;
        const auto path = pictureFileName(basePath, extension);
        allWritten = (path && write(*path)) && allWritten;
    };
    run(NXDVR_PICTURE_BMP, kBmpExtension, [&](const std::string& path) { return writeBmpFile(picture, path); });
    run(NXDVR_PICTURE_JPEG, kJpegExtension,
        [&](const std::string& path) { return writeJpegFile(picture, path, quality); });
    run(NXDVR_PICTURE_TEXT, kTextExtension,
        [&](const std::string& path) { return writeTeletextTextFile(picture, path); });
    return allWritten ? NXDVR_S_OK : NXDVR_E_FAIL;
}

} // namespace

int32_t NxDvrVideoScreenShot(_BITMAPINFOHEADER** out, char* name, uint32_t nameSize) {
    clearOutputs(out, name, nameSize);
    _BITMAPINFOHEADER* picture = waitForDecoderPicture();
    return handOver(picture, proposedVideoName(localTimeNow()), out, name, nameSize);
}

int32_t NxDvrTeletextScreenShot(_BITMAPINFOHEADER** out, char* name, uint32_t nameSize) {
    clearOutputs(out, name, nameSize);
    KernelState& k = kernel();
    _BITMAPINFOHEADER* picture = nullptr;
    uint32_t page = 0;
    {
        Lock guard(k.kernelLock);
        if (k.objects.teletext) picture = k.objects.teletext->screenshot(&page);
    }
    return handOver(picture, proposedTeletextName(page, localTimeNow()), out, name, nameSize);
}

int32_t NxDvrSaveBitmap(const _BITMAPINFOHEADER* picture, uint32_t pictureSize, const char* basePath,
                        uint32_t formats, uint32_t jpegQuality) {
    if (!picture || !basePath) return NXDVR_E_FAIL;
    const auto view = PictureView::of(picture, pictureSize);
    if (!view) return formats ? NXDVR_E_FAIL : NXDVR_S_OK;
    return savePicture(*view, basePath, formats, jpegQuality);
}

int32_t NxDvrSaveBitmap(const _BITMAPINFOHEADER* picture, const char* basePath, uint32_t formats,
                        uint32_t jpegQuality) {
    if (!picture || !basePath) return NXDVR_E_FAIL;
    // A picture in the layout the kernel hands out: the 40-byte header and
    // the rows right behind it. Anything else needs its block size.
    if (picture->biSize != sizeof(_BITMAPINFOHEADER) || !CheckBitmapInfoHeader(picture))
        return formats ? NXDVR_E_FAIL : NXDVR_S_OK;
    return NxDvrSaveBitmap(picture, static_cast<uint32_t>(sizeof(_BITMAPINFOHEADER) + GetDIBSize(picture)), basePath,
                           formats, jpegQuality);
}

int32_t NxDvrFreeBitmap(_BITMAPINFOHEADER** picture) {
    if (!picture || !*picture) return NXDVR_E_FAIL;
    FreeDIB(picture);
    return NXDVR_S_OK;
}
