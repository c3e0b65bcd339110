#pragma once
// Decodes one assembled frame to interleaved 16-bit PCM and keeps what
// carries over from frame to frame (the synthesis filter histories).
#include "audex/src/frame_header.h"
#include "audex/src/layer12.h"
#include "audex/src/synthesis.h"

#include <cstdint>
#include <span>

namespace audex {

class FrameDecoder {
  public:
    static constexpr size_t kMaxPcmSamples = 1152 * 2;

    void reset();
    // Returns the number of interleaved samples written to pcm(): 0 for a
    // silenced frame (CRC mismatch, corrupt allocation, layer III).
    size_t decode(const FrameHeader& header, std::span<const uint8_t> frame);
    const int16_t* pcm() const { return pcm_; }

  private:
    SubbandSamples subbands_;
    SynthesisFilter synthesis_[2];
    alignas(16) int16_t pcm_[kMaxPcmSamples];
};

} // namespace audex
