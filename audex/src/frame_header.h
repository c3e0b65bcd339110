#pragma once
// The MPEG-1 audio frame header and the frame's CRC-16.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace audex {

constexpr size_t kHeaderBytes = 4;
constexpr size_t kCrcBytes = 2;

enum class ChannelMode : uint8_t { Stereo = 0, JointStereo = 1, DualChannel = 2, SingleChannel = 3 };

struct FrameHeader {
    unsigned layer = 0;            // 1, 2 or 3
    unsigned bitrateIndex = 0;     // 0 = free format
    unsigned bitrate = 0;          // bit/s; 0 for free format
    unsigned samplingRate = 0;     // Hz
    ChannelMode mode = ChannelMode::Stereo;
    unsigned modeExtension = 0;
    bool hasCrc = false;
    bool padding = false;
    size_t frameBytes = 0;         // whole frame with header; 0 for free format

    unsigned channels() const { return mode == ChannelMode::SingleChannel ? 1 : 2; }
    unsigned samplesPerChannel() const { return layer == 1 ? 384 : 1152; }
    // First sub-band coded as intensity stereo in layers I and II.
    unsigned jointBound() const { return mode == ChannelMode::JointStereo ? 4 * (modeExtension + 1) : 32; }
};

// True when the 12-bit sync word starts at bytes[0].
inline bool hasSyncWord(const uint8_t* bytes) { return bytes[0] == 0xFF && (bytes[1] & 0xF0) == 0xF0; }

// Accepts only MPEG-1 headers this decoder can place: a known layer, bit
// rate and sampling frequency and no reserved emphasis.
std::optional<FrameHeader> parseFrameHeader(const uint8_t* bytes);

// True when `next` could be the header of the frame following a free-format
// frame with header `first`: same version, layer and sampling frequency, also
// free format.
bool continuesFreeFormat(const uint8_t* first, const uint8_t* next);

// CRC-16 (polynomial 0x8005, initial 0xFFFF) over the header's last 16 bits
// and `protectedBits` bits that follow the CRC word, as the frame carries it.
bool crcMatches(std::span<const uint8_t> frame, size_t protectedBits);

} // namespace audex
