// telvana-cli mpa-decode: decodes an MPEG audio elementary file with Audex to
// a 16-bit PCM WAV file, reading the file in chunks as the live path does.
#include "audex/audex.h"
#include "tools/telvana-cli/command.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace telvana::cli {

namespace {

constexpr size_t kChunkBytes = 65536;
constexpr size_t kWavHeaderBytes = 44;

struct MpaDecodeJob {
    std::FILE* in = nullptr;
    std::FILE* out = nullptr;
    std::vector<uint8_t> chunk = std::vector<uint8_t>(kChunkBytes);
    uint32_t samplingRate = 0; // of the first decoded frame; 0 before it
    uint32_t channels = 0;
    uint64_t dataBytes = 0;
    uint64_t skippedFrames = 0; // frames whose format differs from the first
    bool writeFailed = false;
};

void putLe(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = uint8_t(value >> (8 * i));
}

bool writeWavHeader(std::FILE* out, uint32_t rate, uint32_t channels, uint64_t dataBytes) {
    // A WAV file holds at most 4 GiB of data; longer output keeps the largest size.
    const uint32_t size = dataBytes > 0xFFFFFFFFull - 36 ? uint32_t(0xFFFFFFFFull - 36) : uint32_t(dataBytes);
    uint8_t header[kWavHeaderBytes];
    std::memcpy(header, "RIFF", 4);
    putLe(header + 4, 36 + size, 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    putLe(header + 16, 16, 4);
    putLe(header + 20, 1, 2); // PCM
    putLe(header + 22, channels, 2);
    putLe(header + 24, rate, 4);
    putLe(header + 28, rate * channels * 2, 4);
    putLe(header + 32, channels * 2, 2);
    putLe(header + 34, 16, 2);
    std::memcpy(header + 36, "data", 4);
    putLe(header + 40, size, 4);
    return std::fseek(out, 0, SEEK_SET) == 0 && std::fwrite(header, 1, sizeof header, out) == sizeof header;
}

int readChunk(HMPADECODER, void* user, const uint8_t** chunk, uint32_t* length) {
    auto& job = *static_cast<MpaDecodeJob*>(user);
    const size_t got = std::fread(job.chunk.data(), 1, job.chunk.size(), job.in);
    if (got == 0) return 1;
    *chunk = job.chunk.data();
    *length = uint32_t(got);
    return 0;
}

void writeFrame(HMPADECODER, void* user, const int16_t* pcm, uint32_t byteLength, uint32_t rate,
                uint32_t channels) {
    auto& job = *static_cast<MpaDecodeJob*>(user);
    if (byteLength == 0) return;
    if (job.samplingRate == 0) {
        job.samplingRate = rate;
        job.channels = channels;
    }
    if (rate != job.samplingRate || channels != job.channels) {
        ++job.skippedFrames; // one WAV file has one format
        return;
    }
    // WAV samples are little-endian, as the decoder's native order is here.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
    if (std::fwrite(pcm, 1, byteLength, job.out) != byteLength) job.writeFailed = true;
    job.dataBytes += byteLength;
}

int runMpaDecode(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: telvana-cli mpa-decode IN OUT.wav\n");
        return 2;
    }
    MpaDecodeJob job;
    job.in = std::fopen(argv[1], "rb");
    if (!job.in) return fail("cannot open %s: %s", argv[1], std::strerror(errno));
    job.out = std::fopen(argv[2], "wb");
    if (!job.out) {
        std::fclose(job.in);
        return fail("cannot create %s: %s", argv[2], std::strerror(errno));
    }
    bool ok = writeWavHeader(job.out, 48000, 2, 0); // rewritten once the format is known
    HMPADECODER decoder = nullptr;
    if (ok && !MpaDecoderOpen2(&decoder, &job)) {
        std::fclose(job.in);
        std::fclose(job.out);
        return fail("out of memory for the decoder");
    }
    if (ok) {
        MpaDecoderRun2(decoder, readChunk, writeFrame);
        MpaDecoderClose2(decoder);
    }
    const bool readFailed = std::ferror(job.in) != 0;
    std::fclose(job.in);
    if (ok && job.samplingRate) ok = writeWavHeader(job.out, job.samplingRate, job.channels, job.dataBytes);
    ok = std::fclose(job.out) == 0 && ok && !job.writeFailed;
    if (readFailed) return fail("cannot read %s", argv[1]);
    if (!ok) return fail("cannot write %s", argv[2]);
    if (job.samplingRate == 0) return fail("no MPEG audio frames decoded from %s", argv[1]);
    if (job.skippedFrames)
        std::fprintf(stderr, "telvana-cli: %llu frames with another format than the first left out\n",
                     static_cast<unsigned long long>(job.skippedFrames));
    return 0;
}

} // namespace

extern const Command kMpaDecodeCommand = {"mpa-decode", "mpa-decode IN OUT.wav",
                                          "decode an MPEG audio elementary file to WAV with Audex", runMpaDecode};

} // namespace telvana::cli
