#include "audex/src/frame_header.h"

#include "utilon/stream_headers.h"

namespace audex {

std::optional<FrameHeader> parseFrameHeader(const uint8_t* bytes) {
    _MPGAUDIOHDR info{};
    if (!DecodeMpgAudioHeader(bytes, &info)) return std::nullopt;
    FrameHeader header;
    header.layer = info.layer;
    header.bitrateIndex = bytes[2] >> 4;
    header.bitrate = info.bitrate;
    header.samplingRate = info.samplingFrequency;
    header.mode = static_cast<ChannelMode>(bytes[3] >> 6);
    header.modeExtension = (bytes[3] >> 4) & 3;
    // A protection bit of 0 means a CRC word follows the header.
    header.hasCrc = (bytes[1] & 1) == 0;
    header.padding = info.padding != 0;
    if (info.frameLength != 0)
        header.frameBytes = info.layer == 1 ? (info.frameLength + info.padding) * 4 : info.frameLength + info.padding;
    return header;
}

// Byte 1 is compared without its lowest bit and byte 2 without its two lowest bits; the bit-rate
// index nibble must match too, so it stays free format.
bool continuesFreeFormat(const uint8_t* first, const uint8_t* next) {
    // The protection, padding and private bits may change from frame to frame.
    return next[0] == 0xFF && (next[1] & 0xFE) == (first[1] & 0xFE) && (next[2] & 0xFC) == (first[2] & 0xFC);
}

namespace {

uint16_t crcUpdate(uint16_t crc, uint32_t value, unsigned bits) {
    // Feeds the value's bits from bit `bits - 1` down to bit 0, most significant first.
    for (unsigned i = bits; i-- > 0;) {
        const bool feedback = ((crc >> 15) ^ (value >> i)) & 1;
        crc = uint16_t(crc << 1);
        if (feedback) crc ^= 0x8005;
    }
    return crc;
}

} // namespace

bool crcMatches(std::span<const uint8_t> frame, size_t protectedBits) {
    constexpr size_t kFirstProtectedByte = kHeaderBytes + kCrcBytes;
    // A frame too short to hold the CRC word, or whose protected bits run past its end, counts as
    // a mismatch.
    if (frame.size() < kFirstProtectedByte || protectedBits > (frame.size() - kFirstProtectedByte) * 8) return false;
    uint16_t crc = 0xFFFF;
    crc = crcUpdate(crc, frame[2], 8);
    crc = crcUpdate(crc, frame[3], 8);
    size_t byte = kFirstProtectedByte;
    for (; protectedBits >= 8; protectedBits -= 8) crc = crcUpdate(crc, frame[byte++], 8);
    // Leftover bits come from the top of the next byte, e.g. 3 bits take that byte shifted right
    // by 5.
    if (protectedBits) crc = crcUpdate(crc, frame[byte] >> (8 - protectedBits), unsigned(protectedBits));
    // The stored CRC is big-endian in bytes 4 and 5.
    return crc == (uint16_t(frame[4]) << 8 | frame[5]);
}

} // namespace audex
