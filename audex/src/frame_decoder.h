#pragma once
// Decodes one assembled frame to interleaved 16-bit PCM and keeps what
// carries over from frame to frame (the synthesis filter histories, the
// layer III reservoir and overlap).
#include "audex/src/frame_header.h"
#include "audex/src/layer12.h"
#include "audex/src/layer3.h"
#include "audex/src/synthesis.h"

#include <cstdint>
#include <span>

namespace audex {

class FrameDecoder {
  public:
    static constexpr size_t kMaxPcmSamples = 1152 * 2;

    void reset();
    // Returns the number of interleaved samples written to pcm() (or to
    // pcmFloat() in float mode): 0 for a silenced frame (CRC mismatch,
    // corrupt allocation). `afterGap` says that bytes were skipped before
    // this frame, so main data kept from earlier frames no longer applies.
    size_t decode(const FrameHeader& header, std::span<const uint8_t> frame, bool afterGap = false);
    const int16_t* pcm() const { return pcm_; }

    // Float output instead of 16-bit: full-scale samples before rounding,
    // for measuring accuracy against other decoders.
    void setFloatOutput(bool enabled) { floatOutput_ = enabled; }
    const float* pcmFloat() const { return pcmFloat_; }

  private:
    SubbandSamples subbands_;
    SynthesisFilter synthesis_[2];
    Layer3Decoder layer3_;
    bool floatOutput_ = false;
    alignas(16) int16_t pcm_[kMaxPcmSamples];
    alignas(16) float pcmFloat_[kMaxPcmSamples];
};

} // namespace audex
