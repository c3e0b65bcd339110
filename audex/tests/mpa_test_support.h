#pragma once
// Test helpers for Audex: a bit writer and a layer I frame builder (no layer I
// encoder exists among our outside programs), and a harness that runs the
// decoder over a byte stream cut into chunks of a chosen size.
#include "audex/audex.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace audex::test {

class BitWriter {
  public:
    void put(uint32_t value, unsigned bits) {
        for (unsigned i = bits; i-- > 0;) {
            if (bitCount_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= uint8_t(0x80 >> (bitCount_ % 8));
            ++bitCount_;
        }
    }
    size_t bitCount() const { return bitCount_; }
    std::vector<uint8_t>& bytes() { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
    size_t bitCount_ = 0;
};

// CRC-16 of ISO/IEC 11172-3 (polynomial 0x8005, initial 0xFFFF), bit by bit
// over `bits` bits of `data` starting at bit `first`.
inline uint16_t mpegCrc(uint16_t crc, const std::vector<uint8_t>& data, size_t first, size_t bits) {
    for (size_t i = first; i < first + bits; ++i) {
        const bool bit = (data[i / 8] >> (7 - i % 8)) & 1;
        const bool feedback = ((crc >> 15) & 1) ^ bit;
        crc = uint16_t(crc << 1);
        if (feedback) crc ^= 0x8005;
    }
    return crc;
}

// One sub-band of one channel of a layer I frame: `bits` (2..15, 0 = not
// transmitted) per sample, its scale factor index and its 12 sample codes.
struct Layer1Band {
    unsigned bits = 0;
    unsigned scaleIndex = 0;
    uint32_t codes[12] = {};
};

struct Layer1Frame {
    unsigned bitrateIndex = 14;    // 448 kbit/s; 0 = free format
    unsigned samplingIndex = 1;    // 48 kHz
    unsigned mode = 0;             // 0 stereo, 1 joint, 2 dual, 3 single
    unsigned modeExtension = 0;
    bool crc = false;
    bool corruptCrc = false;       // store a CRC that does not match
    unsigned freeFormatBytes = 0;  // whole frame length when bitrateIndex is 0
    Layer1Band bands[2][32];       // [channel][sub-band]
};

inline unsigned layer1FrameBytes(const Layer1Frame& frame) {
    static const unsigned kBitrates[] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448};
    static const unsigned kRates[] = {44100, 48000, 32000};
    if (frame.bitrateIndex == 0) return frame.freeFormatBytes;
    return 12 * kBitrates[frame.bitrateIndex] * 1000 / kRates[frame.samplingIndex] * 4;
}

// Codes a layer I frame field by field as ISO/IEC 11172-3 lays it out,
// padded with zero bytes to its length.
inline std::vector<uint8_t> buildLayer1Frame(const Layer1Frame& frame) {
    const unsigned channels = frame.mode == 3 ? 1 : 2;
    const unsigned bound = frame.mode == 1 ? 4 * (frame.modeExtension + 1) : 32;
    BitWriter out;
    out.put(0xFFF, 12);
    out.put(1, 1);                  // ID: MPEG-1
    out.put(3, 2);                  // layer I
    out.put(frame.crc ? 0 : 1, 1);  // protection_bit: 0 = CRC present
    out.put(frame.bitrateIndex, 4);
    out.put(frame.samplingIndex, 2);
    out.put(0, 1);                  // padding
    out.put(0, 1);                  // private
    out.put(frame.mode, 2);
    out.put(frame.modeExtension, 2);
    out.put(0, 4);                  // copyright, original, emphasis
    if (frame.crc) out.put(0, 16);  // filled in below
    const size_t allocationStart = out.bitCount();
    for (unsigned sb = 0; sb < 32; ++sb)
        for (unsigned ch = 0; ch < (sb < bound ? channels : 1); ++ch) {
            const unsigned bits = frame.bands[ch][sb].bits;
            out.put(bits ? bits - 1 : 0, 4);
        }
    const size_t allocationBits = out.bitCount() - allocationStart;
    auto bitsOf = [&](unsigned ch, unsigned sb) { return frame.bands[sb < bound ? ch : 0][sb].bits; };
    for (unsigned sb = 0; sb < 32; ++sb)
        for (unsigned ch = 0; ch < channels; ++ch)
            if (bitsOf(ch, sb)) out.put(frame.bands[ch][sb].scaleIndex, 6);
    for (unsigned s = 0; s < 12; ++s)
        for (unsigned sb = 0; sb < 32; ++sb)
            for (unsigned ch = 0; ch < (sb < bound ? channels : 1); ++ch)
                if (frame.bands[ch][sb].bits) out.put(frame.bands[ch][sb].codes[s], frame.bands[ch][sb].bits);
    std::vector<uint8_t> bytes = out.bytes();
    bytes.resize(std::max<size_t>(bytes.size(), layer1FrameBytes(frame)), 0);
    if (frame.crc) {
        uint16_t crc = mpegCrc(0xFFFF, bytes, 16, 16);
        crc = mpegCrc(crc, bytes, allocationStart, allocationBits);
        if (frame.corruptCrc) crc ^= 0x0100;
        bytes[4] = uint8_t(crc >> 8);
        bytes[5] = uint8_t(crc);
    }
    return bytes;
}

// A single-channel layer III frame at 44.1 kHz, 128 kbit/s (417 bytes): the
// side information of both granules (long blocks, no scale-factor bits) and
// `mainData` placed right after it, padded with zeros to the frame length.
struct Layer3MonoGranule {
    unsigned part23Length = 0;
    unsigned bigValues = 0;
    unsigned globalGain = 210; // requantisation gain 1.0
    unsigned tableSelect = 1;
};

constexpr size_t kLayer3MonoFrameBytes = 417;
constexpr size_t kLayer3MonoMainDataBytes = kLayer3MonoFrameBytes - 4 - 17;

inline std::vector<uint8_t> buildLayer3MonoFrame(unsigned mainDataBegin, const Layer3MonoGranule (&granules)[2],
                                                 const std::vector<uint8_t>& mainData, bool crc = false,
                                                 bool corruptCrc = false) {
    BitWriter out;
    out.put(0xFFF, 12);
    out.put(1, 1);                  // MPEG-1
    out.put(1, 2);                  // layer III
    out.put(crc ? 0 : 1, 1);
    out.put(9, 4);                  // 128 kbit/s
    out.put(0, 2);                  // 44.1 kHz
    out.put(0, 2);                  // padding, private
    out.put(3, 2);                  // single channel
    out.put(0, 6);
    if (crc) out.put(0, 16);
    const size_t sideStart = out.bitCount();
    out.put(mainDataBegin, 9);
    out.put(0, 5);                  // private bits
    out.put(0, 4);                  // scfsi
    for (const Layer3MonoGranule& g : granules) {
        out.put(g.part23Length, 12);
        out.put(g.bigValues, 9);
        out.put(g.globalGain, 8);
        out.put(0, 4);              // scalefac_compress: no scale-factor bits
        out.put(0, 1);              // no window switching
        for (int region = 0; region < 3; ++region) out.put(g.tableSelect, 5);
        out.put(15, 4);             // region0_count: the big values stay in region 0
        out.put(7, 3);
        out.put(0, 3);              // preflag, scalefac_scale, count1 table A
    }
    const size_t sideBits = out.bitCount() - sideStart;
    std::vector<uint8_t> bytes = out.bytes();
    bytes.insert(bytes.end(), mainData.begin(), mainData.end());
    bytes.resize(kLayer3MonoFrameBytes, 0);
    if (crc) {
        uint16_t value = mpegCrc(0xFFFF, bytes, 16, 16);
        value = mpegCrc(value, bytes, sideStart, sideBits);
        if (corruptCrc) value ^= 0x0001;
        bytes[4] = uint8_t(value >> 8);
        bytes[5] = uint8_t(value);
    }
    return bytes;
}

// Main data of one granule whose lowest spectral line is +1 (code table 1,
// pair (1, 0): code word 01, then a 0 sign bit) and all others zero: 3 bits.
constexpr unsigned kOneLineGranuleBits = 3;
inline void putOneLineGranule(BitWriter& out) {
    out.put(0b01, 2);
    out.put(0, 1);
}
inline Layer3MonoGranule oneLineGranule() { return {kOneLineGranuleBits, 1, 210, 1}; }

struct DecodedFrame {
    std::vector<int16_t> pcm;
    uint32_t samplingRate = 0;
    uint32_t channels = 0;
};

struct DecodeResult {
    std::vector<DecodedFrame> frames;
    std::vector<int16_t> pcm() const {
        std::vector<int16_t> all;
        for (const auto& frame : frames) all.insert(all.end(), frame.pcm.begin(), frame.pcm.end());
        return all;
    }
};

// Decodes `stream` with the context form, handing it out in chunks of
// `chunkBytes`.
inline DecodeResult decodeInChunks(const std::vector<uint8_t>& stream, size_t chunkBytes) {
    struct State {
        const std::vector<uint8_t>* stream;
        size_t chunkBytes;
        size_t offset = 0;
        DecodeResult result;
    } state{&stream, chunkBytes, 0, {}};
    auto read = [](HMPADECODER, void* user, const uint8_t** chunk, uint32_t* length) -> int {
        auto& s = *static_cast<State*>(user);
        if (s.offset >= s.stream->size()) return 1;
        *chunk = s.stream->data() + s.offset;
        *length = uint32_t(std::min(s.chunkBytes, s.stream->size() - s.offset));
        s.offset += *length;
        return 0;
    };
    auto write = [](HMPADECODER, void* user, const int16_t* pcm, uint32_t bytes, uint32_t rate, uint32_t channels) {
        auto& s = *static_cast<State*>(user);
        s.result.frames.push_back({std::vector<int16_t>(pcm, pcm + bytes / 2), rate, channels});
    };
    HMPADECODER decoder = nullptr;
    if (!MpaDecoderOpen2(&decoder, &state)) return {};
    MpaDecoderRun2(decoder, read, write);
    MpaDecoderClose2(decoder);
    return state.result;
}

inline void append(std::vector<uint8_t>& stream, const std::vector<uint8_t>& bytes) {
    stream.insert(stream.end(), bytes.begin(), bytes.end());
}

} // namespace audex::test
