#pragma once
// Polyphase synthesis filter bank: 32 sub-band samples in, 32 PCM samples out
// per call, one instance per channel. Shared by all layers.
#include <cstdint>

namespace audex {

class SynthesisFilter {
  public:
    SynthesisFilter() { reset(); }
    void reset();
    // `subbands` holds 32 sub-band samples in full-scale units; writes 32
    // rounded and clipped 16-bit samples to out[0], out[stride], ...
    void run(const float* subbands, int16_t* out, unsigned stride);
    // The same before rounding: full-scale float samples (for accuracy checks
    // against other decoders' float output).
    void run(const float* subbands, float* out, unsigned stride);

  private:
    // Pushes the sub-band samples into the FIFO and returns the 32 windowed sums.
    void filter(const float* subbands, float* samples);

    // The 1024-sample V FIFO of the reference decoder as 16 blocks of 64;
    // `newest_` is the block most recently written, so no data is shifted.
    alignas(32) float blocks_[16][64];
    unsigned newest_ = 0;
};

} // namespace audex
