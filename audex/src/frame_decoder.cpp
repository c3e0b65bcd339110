/*
 * Decodes one frame in two stages: the layer decoder picked by the header fills sub-band samples
 * for some number of time slots, then each channel's synthesis filter turns each slot into 32
 * output samples, written interleaved into the int16 or float buffer. Only the layer III path
 * takes the gap flag, and a layer decoder that returns 0 slots leaves nothing to synthesise.
 */
#include "audex/src/frame_decoder.h"

namespace audex {

void FrameDecoder::reset() {
    for (auto& filter : synthesis_) filter.reset();
    layer3_.reset();
}

size_t FrameDecoder::decode(const FrameHeader& header, std::span<const uint8_t> frame, bool afterGap) {
    unsigned times = 0;
    switch (header.layer) {
    case 1:
        times = decodeLayer1(header, frame, subbands_);
        break;
    case 2:
        times = decodeLayer2(header, frame, subbands_);
        break;
    default:
        // Main data kept from frames before skipped bytes cannot belong to this frame, so the
        // reservoir is emptied before decoding.
        if (afterGap) layer3_.dropReservoir();
        times = layer3_.decode(header, frame, subbands_);
        break;
    }
    const unsigned channels = header.channels();
    for (unsigned t = 0; t < times; ++t)
        for (unsigned ch = 0; ch < channels; ++ch) {
            // The slot's first interleaved position, e.g. stereo t = 2, ch = 1 gives 2 × 32 × 2 +
            // 1 = 129; the filter then steps by `channels`.
            const size_t at = size_t(t) * kSubbands * channels + ch;
            if (floatOutput_)
                synthesis_[ch].run(subbands_.values[ch][t], pcmFloat_ + at, channels);
            else
                synthesis_[ch].run(subbands_.values[ch][t], pcm_ + at, channels);
        }
    return size_t(times) * kSubbands * channels;
}

} // namespace audex
