// Feeds arbitrary bytes to the decoder as one elementary stream, cut into
// chunks whose sizes come from the input itself, so that frame assembly
// across chunk boundaries is exercised as well as the layer decoders.
#include "audex/audex.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

struct FuzzInput {
    const uint8_t* data;
    size_t size;
    size_t offset;
    size_t chunkBytes;
};

int readChunk(HMPADECODER, void* user, const uint8_t** chunk, uint32_t* length) {
    auto& input = *static_cast<FuzzInput*>(user);
    if (input.offset >= input.size) return 1;
    const size_t left = input.size - input.offset;
    *chunk = input.data + input.offset;
    *length = uint32_t(left < input.chunkBytes ? left : input.chunkBytes);
    input.offset += *length;
    return 0;
}

void writeFrame(HMPADECODER, void*, const int16_t* pcm, uint32_t byteLength, uint32_t rate, uint32_t channels) {
    // Touch every sample so that a write past the real output is caught.
    volatile int32_t sum = 0;
    for (uint32_t i = 0; i < byteLength / 2; ++i) sum = sum + pcm[i];
    if (byteLength > 1152 * 2 * 2 || channels < 1 || channels > 2 ||
        (rate != 32000 && rate != 44100 && rate != 48000))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the chunk size: 1..256 bytes, or all at once.
    const size_t chunkBytes = data[0] == 0 ? size : data[0];
    FuzzInput input{data + 1, size - 1, 0, chunkBytes};
    HMPADECODER decoder = nullptr;
    if (!MpaDecoderOpen2(&decoder, &input)) return 0;
    MpaDecoderRun2(decoder, readChunk, writeFrame);
    MpaDecoderClose2(decoder);
    return 0;
}
