#include "audex/src/layer12.h"

#include "audex/src/bit_reader.h"

#include <array>
#include <cmath>
#include <cstring>

namespace audex {

namespace {

// Scale factors 2^(1 - index/3); index 63 is reserved and decodes as almost
// silence instead of refusing the frame.
const std::array<float, 64>& scaleFactors() {
    static const std::array<float, 64> table = [] {
        std::array<float, 64> values{};
        for (int i = 0; i < 64; ++i) values[i] = float(std::exp2(1.0 - i / 3.0));
        return values;
    }();
    return table;
}

// A quantiser with `steps` levels: a code v in 0..steps-1 stands for
// (2v - (steps - 1)) / steps, which is the standard's C (s''' + D) with the
// inverted leading bit folded in.
inline float dequantise(uint32_t code, uint32_t steps) {
    return float(int32_t(2 * code) - int32_t(steps - 1)) / float(steps);
}

// The same for a class whose step and offset are known in advance: no division
// per sample on the hot path.
struct Dequantiser {
    float step = 0, offset = 0;
    explicit Dequantiser(uint32_t steps) : step(2.0f / float(steps)), offset(-float(steps - 1) / float(steps)) {}
    float operator()(uint32_t code) const { return float(int32_t(code)) * step + offset; }
};

size_t frameStart(const FrameHeader& header) { return kHeaderBytes + (header.hasCrc ? kCrcBytes : 0); }

// ---- Layer II allocation tables (ISO/IEC 11172-3, tables 3-B.2a to 3-B.2d) ----

struct QuantClass {
    uint32_t steps;
    uint8_t bits;    // bits per code word
    bool grouped;    // three samples in one code word
};

// Grouped code words split into their three levels (the first sample is the
// least significant digit in base `steps`), made once per class.
struct Ungrouping {
    uint16_t codes = 0;
    uint8_t levels[1024][3] = {};
    explicit Ungrouping(uint32_t steps) : codes(uint16_t(steps * steps * steps)) {
        for (uint32_t code = 0; code < codes; ++code) {
            levels[code][0] = uint8_t(code % steps);
            levels[code][1] = uint8_t(code / steps % steps);
            levels[code][2] = uint8_t(code / steps / steps);
        }
    }
};

const Ungrouping& ungrouping(uint32_t steps) {
    static const Ungrouping three(3), five(5), nine(9);
    return steps == 3 ? three : steps == 5 ? five : nine;
}

// Classes by number of steps.
constexpr QuantClass kClass3{3, 5, true}, kClass5{5, 7, true}, kClass7{7, 3, false}, kClass9{9, 10, true},
    kClass15{15, 4, false}, kClass31{31, 5, false}, kClass63{63, 6, false}, kClass127{127, 7, false},
    kClass255{255, 8, false}, kClass511{511, 9, false}, kClass1023{1023, 10, false}, kClass2047{2047, 11, false},
    kClass4095{4095, 12, false}, kClass8191{8191, 13, false}, kClass16383{16383, 14, false},
    kClass32767{32767, 15, false}, kClass65535{65535, 16, false};

// The classes one sub-band may use, by allocation index - 1.
struct AllocationRow {
    uint8_t bits; // nbal
    const QuantClass* classes[15];
};

constexpr AllocationRow kRowLow{4, {&kClass3, &kClass7, &kClass15, &kClass31, &kClass63, &kClass127, &kClass255,
                                    &kClass511, &kClass1023, &kClass2047, &kClass4095, &kClass8191, &kClass16383,
                                    &kClass32767, &kClass65535}};
constexpr AllocationRow kRowMid{4, {&kClass3, &kClass5, &kClass7, &kClass9, &kClass15, &kClass31, &kClass63,
                                    &kClass127, &kClass255, &kClass511, &kClass1023, &kClass2047, &kClass4095,
                                    &kClass8191, &kClass65535}};
constexpr AllocationRow kRowHigh{3, {&kClass3, &kClass5, &kClass7, &kClass9, &kClass15, &kClass31, &kClass65535}};
constexpr AllocationRow kRowTop{2, {&kClass3, &kClass5, &kClass65535}};
constexpr AllocationRow kRowLowRate{4, {&kClass3, &kClass5, &kClass9, &kClass15, &kClass31, &kClass63, &kClass127,
                                        &kClass255, &kClass511, &kClass1023, &kClass2047, &kClass4095, &kClass8191,
                                        &kClass16383, &kClass32767}};
constexpr AllocationRow kRowLowRateHigh{3, {&kClass3, &kClass5, &kClass9, &kClass15, &kClass31, &kClass63, &kClass127}};

struct AllocationTable {
    unsigned subbands; // sblimit
    const AllocationRow* rows[30];
};

#define AUDEX_ROWS3(r) &r, &r, &r
#define AUDEX_ROWS4(r) &r, &r, &r, &r
#define AUDEX_ROWS8(r) AUDEX_ROWS4(r), AUDEX_ROWS4(r)
// Table a: 27 sub-bands; table b adds three more at the top.
constexpr AllocationTable kTableA{27, {AUDEX_ROWS3(kRowLow), AUDEX_ROWS8(kRowMid), AUDEX_ROWS8(kRowHigh),
                                       AUDEX_ROWS4(kRowHigh), AUDEX_ROWS4(kRowTop)}};
constexpr AllocationTable kTableB{30, {AUDEX_ROWS3(kRowLow), AUDEX_ROWS8(kRowMid), AUDEX_ROWS8(kRowHigh),
                                       AUDEX_ROWS4(kRowHigh), AUDEX_ROWS4(kRowTop), AUDEX_ROWS3(kRowTop)}};
// Low-rate tables c (8 sub-bands) and d (12, at 32 kHz).
constexpr AllocationTable kTableC{8, {&kRowLowRate, &kRowLowRate, AUDEX_ROWS4(kRowLowRateHigh), &kRowLowRateHigh,
                                      &kRowLowRateHigh}};
constexpr AllocationTable kTableD{12, {&kRowLowRate, &kRowLowRate, AUDEX_ROWS8(kRowLowRateHigh),
                                       &kRowLowRateHigh, &kRowLowRateHigh}};
#undef AUDEX_ROWS3
#undef AUDEX_ROWS4
#undef AUDEX_ROWS8

const AllocationTable& allocationTable(const FrameHeader& header, size_t frameBytes) {
    unsigned bitrate = header.bitrate;
    if (bitrate == 0) // free format: the rate the frame's length implies
        bitrate = unsigned((frameBytes - (header.padding ? 1 : 0)) * 8 * uint64_t(header.samplingRate) / 1152);
    const unsigned perChannel = bitrate / header.channels() / 1000;
    if (perChannel <= 48) return header.samplingRate == 32000 ? kTableD : kTableC;
    if (perChannel <= 80 || header.samplingRate == 48000) return kTableA;
    return kTableB;
}

} // namespace

unsigned decodeLayer1(const FrameHeader& header, std::span<const uint8_t> frame, SubbandSamples& out) {
    constexpr unsigned kTimes = 12;
    const unsigned channels = header.channels();
    const unsigned bound = header.jointBound();
    BitReader bits(frame);
    bits.seek(frameStart(header) * 8);

    uint8_t allocation[2][kSubbands] = {};
    for (unsigned sb = 0; sb < kSubbands; ++sb) {
        for (unsigned ch = 0; ch < channels; ++ch) {
            if (sb >= bound && ch == 1) {
                allocation[1][sb] = allocation[0][sb];
                continue;
            }
            allocation[ch][sb] = uint8_t(bits.read(4));
            if (allocation[ch][sb] == 15) return 0; // forbidden value: the frame is corrupt
        }
    }
    if (header.hasCrc && !crcMatches(frame, bits.position() - frameStart(header) * 8)) return 0;

    const auto& factors = scaleFactors();
    float scale[2][kSubbands] = {};
    for (unsigned sb = 0; sb < kSubbands; ++sb)
        for (unsigned ch = 0; ch < channels; ++ch)
            if (allocation[ch][sb]) scale[ch][sb] = factors[bits.read(6)];

    std::memset(out.values, 0, sizeof(float) * 2 * kMaxSampleTimes * kSubbands);
    for (unsigned t = 0; t < kTimes; ++t) {
        for (unsigned sb = 0; sb < kSubbands; ++sb) {
            for (unsigned ch = 0; ch < channels; ++ch) {
                const unsigned nb = allocation[ch][sb];
                if (!nb) continue;
                const uint32_t steps = (2u << nb) - 1; // nb + 1 bits per sample
                const float value = dequantise(bits.read(nb + 1), steps);
                if (sb >= bound) { // intensity stereo: one code, a scale factor per channel
                    out.values[0][t][sb] = value * scale[0][sb];
                    if (channels == 2) out.values[1][t][sb] = value * scale[1][sb];
                    break;
                }
                out.values[ch][t][sb] = value * scale[ch][sb];
            }
        }
    }
    return kTimes;
}

unsigned decodeLayer2(const FrameHeader& header, std::span<const uint8_t> frame, SubbandSamples& out) {
    constexpr unsigned kGranules = 12;
    const unsigned channels = header.channels();
    const AllocationTable& table = allocationTable(header, frame.size());
    const unsigned limit = table.subbands;
    const unsigned bound = header.jointBound() < limit ? header.jointBound() : limit;
    BitReader bits(frame);
    bits.seek(frameStart(header) * 8);

    const QuantClass* classOf[2][kSubbands] = {};
    for (unsigned sb = 0; sb < limit; ++sb) {
        const AllocationRow& row = *table.rows[sb];
        for (unsigned ch = 0; ch < channels; ++ch) {
            if (sb >= bound && ch == 1) {
                classOf[1][sb] = classOf[0][sb];
                continue;
            }
            const unsigned index = bits.read(row.bits);
            classOf[ch][sb] = index ? row.classes[index - 1] : nullptr;
        }
    }
    // The CRC covers the scale-factor selection information too, so it is
    // read before the check.
    uint8_t selection[2][kSubbands] = {};
    for (unsigned sb = 0; sb < limit; ++sb)
        for (unsigned ch = 0; ch < channels; ++ch)
            if (classOf[ch][sb]) selection[ch][sb] = uint8_t(bits.read(2));
    if (header.hasCrc && !crcMatches(frame, bits.position() - frameStart(header) * 8)) return 0;

    // Three scale factors per sub-band, one for each third of the frame; the
    // selection says which of them are transmitted and which repeat.
    const auto& factors = scaleFactors();
    float scale[2][kSubbands][3] = {};
    for (unsigned sb = 0; sb < limit; ++sb) {
        for (unsigned ch = 0; ch < channels; ++ch) {
            if (!classOf[ch][sb]) continue;
            float* s = scale[ch][sb];
            switch (selection[ch][sb]) {
            case 0:
                s[0] = factors[bits.read(6)];
                s[1] = factors[bits.read(6)];
                s[2] = factors[bits.read(6)];
                break;
            case 1:
                s[0] = s[1] = factors[bits.read(6)];
                s[2] = factors[bits.read(6)];
                break;
            case 2:
                s[0] = s[1] = s[2] = factors[bits.read(6)];
                break;
            default:
                s[0] = factors[bits.read(6)];
                s[1] = s[2] = factors[bits.read(6)];
                break;
            }
        }
    }

    std::memset(out.values, 0, sizeof(float) * 2 * kMaxSampleTimes * kSubbands);
    for (unsigned granule = 0; granule < kGranules; ++granule) {
        const unsigned part = granule / 4;
        const unsigned t = granule * 3;
        for (unsigned sb = 0; sb < limit; ++sb) {
            for (unsigned ch = 0; ch < channels; ++ch) {
                const QuantClass* quant = classOf[ch][sb];
                if (!quant) continue;
                const Dequantiser level(quant->steps);
                float v[3];
                if (quant->grouped) {
                    const Ungrouping& groups = ungrouping(quant->steps);
                    const uint32_t code = bits.read(quant->bits);
                    if (code < groups.codes) {
                        for (int i = 0; i < 3; ++i) v[i] = level(groups.levels[code][i]);
                    } else { // not a legal code word: decoded as silence
                        v[0] = v[1] = v[2] = 0.0f;
                    }
                } else {
                    for (float& value : v) value = level(bits.read(quant->bits));
                }
                const bool shared = sb >= bound;
                for (unsigned c = shared ? 0 : ch; c < (shared ? channels : ch + 1); ++c) {
                    const float factor = scale[c][sb][part];
                    out.values[c][t][sb] = v[0] * factor;
                    out.values[c][t + 1][sb] = v[1] * factor;
                    out.values[c][t + 2][sb] = v[2] * factor;
                }
                if (shared) break;
            }
        }
    }
    return kGranules * 3;
}

} // namespace audex
