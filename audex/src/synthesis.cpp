#include "audex/src/synthesis.h"

#include "audex/src/synthesis_window.h"

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace audex {

namespace {

// Butterfly factors 1 / (2 cos(pi (2n+1) / 2N)) of the recursive even/odd
// split of a DCT-II of size N, for N = 32, 16, 8, 4, 2 one after the other.
struct DctFactors {
    std::array<float, 16 + 8 + 4 + 2 + 1> values{};
    DctFactors() {
        size_t at = 0;
        for (int n = 32; n >= 2; n /= 2)
            for (int i = 0; i < n / 2; ++i)
                values[at++] = float(0.5 / std::cos(std::numbers::pi * (2 * i + 1) / (2.0 * n)));
    }
};

const DctFactors& dctFactors() {
    static const DctFactors factors;
    return factors;
}

constexpr size_t factorOffset(int n) { return n == 32 ? 0 : n == 16 ? 16 : n == 8 ? 24 : n == 4 ? 28 : 30; }

// out[k] = sum_n in[n] cos(pi (2n+1) k / 2N). Splitting into even and odd
// outputs halves the size at every level: about N log N operations instead of
// the N^2 of the matrix product.
template <int N>
inline void dct2(const float* in, float* out, const float* factors) {
    if constexpr (N == 1) {
        out[0] = in[0];
    } else {
        constexpr int half = N / 2;
        float sums[half], differences[half], even[half], odd[half];
        const float* f = factors + factorOffset(N);
        for (int n = 0; n < half; ++n) {
            sums[n] = in[n] + in[N - 1 - n];
            differences[n] = (in[n] - in[N - 1 - n]) * f[n];
        }
        dct2<half>(sums, even, factors);
        dct2<half>(differences, odd, factors);
        for (int k = 0; k < half - 1; ++k) {
            out[2 * k] = even[k];
            out[2 * k + 1] = odd[k] + odd[k + 1];
        }
        out[N - 2] = even[half - 1];
        out[N - 1] = odd[half - 1];
    }
}

// Four floats per operation; GCC and Clang both provide this type, so the
// windowing is vectorised without depending on the optimiser's cost model.
typedef float Float4 __attribute__((vector_size(16)));

inline Float4 load4(const float* at) {
    Float4 value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

[[maybe_unused]] inline int16_t toPcm(float sample) {
    float scaled = sample * 32768.0f;
    if (scaled >= 32767.0f) return 32767;
    if (scaled <= -32768.0f) return -32768;
    return int16_t(scaled < 0 ? int(scaled - 0.5f) : int(scaled + 0.5f));
}

} // namespace

void SynthesisFilter::reset() {
    std::memset(blocks_, 0, sizeof blocks_);
    newest_ = 0;
}

void SynthesisFilter::filter(const float* subbands, float* samples) {
    // V[i] = sum_k cos((16 + i)(2k + 1) pi / 64) S[k] is read off one 32-point
    // DCT-II X of the sub-band samples: V[0..15] = X[16..31], V[16] = 0,
    // V[17..31] = -X[31..17], V[32..47] = -X[16..1], V[48..63] = -X[0..15].
    float x[32];
    dct2<32>(subbands, x, dctFactors().values.data());

    newest_ = (newest_ + 15) & 15;
    float* v = blocks_[newest_];
    for (int i = 0; i < 16; ++i) v[i] = x[16 + i];
    v[16] = 0.0f;
    for (int i = 17; i < 32; ++i) v[i] = -x[48 - i];
    for (int i = 32; i < 48; ++i) v[i] = -x[48 - i];
    for (int i = 48; i < 64; ++i) v[i] = -x[i - 48];

    // U takes the first 32 values of even blocks and the last 32 of odd ones;
    // each output sample is the windowed sum over the 16 blocks.
    const float* window = synthesisWindow();
    Float4 sum[8] = {};
    for (int i = 0; i < 8; ++i) {
        const float* evenBlock = blocks_[(newest_ + 2 * i) & 15];
        const float* oddBlock = blocks_[(newest_ + 2 * i + 1) & 15] + 32;
        const float* evenTaps = window + 64 * i;
        const float* oddTaps = window + 64 * i + 32;
        for (int q = 0; q < 8; ++q)
            sum[q] += load4(evenTaps + 4 * q) * load4(evenBlock + 4 * q) + load4(oddTaps + 4 * q) * load4(oddBlock + 4 * q);
    }
    std::memcpy(samples, sum, sizeof sum);
}

void SynthesisFilter::run(const float* subbands, float* out, unsigned stride) {
    alignas(16) float samples[32];
    filter(subbands, samples);
    for (int j = 0; j < 32; ++j) out[j * stride] = samples[j];
}

void SynthesisFilter::run(const float* subbands, int16_t* out, unsigned stride) {
    alignas(16) float samples[32];
    filter(subbands, samples);
#ifdef __SSE2__
    // Round to nearest and saturate to 16 bits eight samples at a time.
    alignas(16) int16_t pcm[32];
    const __m128 fullScale = _mm_set1_ps(32768.0f);
    for (int q = 0; q < 8; q += 2) {
        const __m128i low = _mm_cvtps_epi32(_mm_mul_ps(_mm_load_ps(samples + 4 * q), fullScale));
        const __m128i high = _mm_cvtps_epi32(_mm_mul_ps(_mm_load_ps(samples + 4 * q + 4), fullScale));
        _mm_store_si128(reinterpret_cast<__m128i*>(pcm + 4 * q), _mm_packs_epi32(low, high));
    }
    if (stride == 1) {
        std::memcpy(out, pcm, sizeof pcm);
    } else {
        for (int j = 0; j < 32; ++j) out[j * stride] = pcm[j];
    }
#else
    for (int j = 0; j < 32; ++j) out[j * stride] = toPcm(samples[j]);
#endif
}

} // namespace audex
