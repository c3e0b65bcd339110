#include "audex/src/frame_decoder.h"

namespace audex {

void FrameDecoder::reset() {
    for (auto& filter : synthesis_) filter.reset();
}

size_t FrameDecoder::decode(const FrameHeader& header, std::span<const uint8_t> frame) {
    unsigned times = 0;
    switch (header.layer) {
    case 1:
        times = decodeLayer1(header, frame, subbands_);
        break;
    case 2:
        times = decodeLayer2(header, frame, subbands_);
        break;
    default:
        // Layer III is not decoded yet: refused frames keep the stream's
        // timing without producing samples.
        return 0;
    }
    const unsigned channels = header.channels();
    for (unsigned t = 0; t < times; ++t)
        for (unsigned ch = 0; ch < channels; ++ch)
            synthesis_[ch].run(subbands_.values[ch][t], pcm_ + t * kSubbands * channels + ch, channels);
    return size_t(times) * kSubbands * channels;
}

} // namespace audex
