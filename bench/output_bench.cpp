// Hot paths of the outputs, each over a whole file:
//   output_bench render FILE.yuy2 WIDTH HEIGHT OUTWIDTH OUTHEIGHT
//     every picture to RGB, fitted by its aspect into the output and an OSD
//     laid over it by its colour key (what a surface does per picture);
//   output_bench spdif FILE.ac3
//     every AC-3 frame into its IEC 61937 burst.
// Prints "<seconds> <items>" (wall clock of the work alone, reading excluded).
#include "platform/audio/iec61937.h"
#include "platform/video/osd_composition.h"
#include "platform/video/video_surface.h"
#include "utilon/stream_headers.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

using namespace telvana;

namespace {

std::vector<uint8_t> readAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int render(const char* path, uint32_t width, uint32_t height, int32_t outWidth, int32_t outHeight) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes(size_t(width) * height * 2);
    if (bytes.empty() || !in) return 1;
    // An OSD of the output's size: key, with a panel over the lower third.
    auto painting = std::make_shared<video::OsdPainting>();
    painting->colourKey = video::kDefaultColourKey;
    painting->image = video::Rgb32Image(outWidth, outHeight, video::kOpaque | video::kDefaultColourKey);
    for (int32_t y = outHeight * 2 / 3; y < outHeight - 8; ++y)
        for (int32_t x = 16; x < outWidth - 16; ++x) painting->image.at(x, y) = video::kOpaque | 0x203040;
    const video::OsdLayer layer{painting, video::kWholeOutput};
    uint64_t checksum = 0;
    size_t pictures = 0;
    std::chrono::duration<double> busy{0};
    // A surface keeps its buffers from picture to picture.
    video::Rgb32Image picture, output;
    std::vector<uint32_t> scratch;
    while (in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()))) {
        const auto start = std::chrono::steady_clock::now();
        video::Yuy2Frame frame;
        frame.data = bytes;
        frame.width = width;
        frame.height = height;
        video::yuy2ToRgb32(frame, picture, scratch);
        video::renderOutput(output, &picture, 4, 3, layer, outWidth, outHeight);
        checksum += output.pixels[output.pixels.size() / 2];
        busy += std::chrono::steady_clock::now() - start;
        ++pictures;
    }
    std::printf("%.3f %zu\n", busy.count(), pictures);
    return checksum == 1 ? 3 : 0; // keeps the work from being optimised away
}

int spdif(const char* path) {
    const std::vector<uint8_t> stream = readAll(path);
    // Written where the peer writes in the benchmark: nowhere.
    FILE* sink = std::fopen("/dev/null", "wb");
    if (!sink) return 1;
    std::array<uint8_t, audio::kAc3BurstBytes> burst;
    size_t frames = 0;
    const auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at + 7 <= stream.size();) {
        _AC3AUDIOHDR header{};
        if (!DecodeAC3Header(stream.data() + at, &header) || at + header.frameLength > stream.size()) break;
        if (!audio::packAc3Burst(std::span(stream).subspan(at, header.frameLength), burst)) break;
        std::fwrite(burst.data(), 1, burst.size(), sink);
        at += header.frameLength;
        ++frames;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f %zu\n", seconds, frames);
    std::fclose(sink);
    return frames == 0 ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 7 && !std::strcmp(argv[1], "render"))
        return render(argv[2], uint32_t(std::atoi(argv[3])), uint32_t(std::atoi(argv[4])), std::atoi(argv[5]),
                      std::atoi(argv[6]));
    if (argc == 3 && !std::strcmp(argv[1], "spdif")) return spdif(argv[2]);
    std::fprintf(stderr, "usage: output_bench render FILE.yuy2 W H OUTW OUTH | spdif FILE.ac3\n");
    return 2;
}
