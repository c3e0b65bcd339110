// Audex decoding speed: decodes an MPEG audio file held in memory, handed to
// the decoder in 64 KiB chunks as the file-input path does, and keeps the PCM
// in memory (the peers write theirs to /dev/null).
//
//   audex_bench FILE [REPEAT]
#include "audex/audex.h"

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>
#include <algorithm>

namespace {

struct Run {
    const std::vector<uint8_t>* file;
    size_t offset = 0;
    uint64_t pcmBytes = 0;
    uint64_t checksum = 0;
    uint32_t rate = 0;
};

int readChunk(HMPADECODER, void* user, const uint8_t** chunk, uint32_t* length) {
    auto& run = *static_cast<Run*>(user);
    if (run.offset >= run.file->size()) return 1;
    const size_t left = run.file->size() - run.offset;
    *chunk = run.file->data() + run.offset;
    *length = uint32_t(left < 65536 ? left : 65536);
    run.offset += *length;
    return 0;
}

void writeFrame(HMPADECODER, void* user, const int16_t* pcm, uint32_t bytes, uint32_t rate, uint32_t channels) {
    auto& run = *static_cast<Run*>(user);
    run.pcmBytes += bytes;
    run.rate = rate * channels;
    if (bytes) run.checksum += uint16_t(pcm[bytes / 4]); // keeps the output alive
}

// CPU time of this thread: the machine is shared, so wall-clock time would
// measure the other users as much as the decoder.
double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: audex_bench FILE [REPEAT]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (file.empty()) {
        std::fprintf(stderr, "audex_bench: cannot read %s\n", argv[1]);
        return 1;
    }
    const int repeat = argc > 2 ? std::atoi(argv[2]) : 1;
    HMPADECODER decoder = nullptr;
    if (!MpaDecoderOpen2(&decoder, nullptr)) return 1;
    double best = 1e30;
    Run run{&file};
    for (int i = 0; i < repeat; ++i) {
        run = Run{&file};
        MpaDecoderClose2(decoder);
        if (!MpaDecoderOpen2(&decoder, &run)) return 1;
        const double start = cpuSeconds();
        MpaDecoderRun2(decoder, readChunk, writeFrame);
        best = std::min(best, cpuSeconds() - start);
    }
    MpaDecoderClose2(decoder);
    const double audioSeconds = run.rate ? double(run.pcmBytes) / 2 / run.rate : 0;
    std::printf("%.3f s CPU for %.1f s of audio (%.0fx real time), %llu PCM bytes, checksum %llu\n", best, audioSeconds,
                audioSeconds / best, static_cast<unsigned long long>(run.pcmBytes),
                static_cast<unsigned long long>(run.checksum));
    return 0;
}
