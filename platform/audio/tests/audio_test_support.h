#pragma once
// Small helpers of the sound-output tests: reading a WAV file back and
// making AC-3 frames whose header our own parser accepts.
#include "utilon/stream_headers.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace telvana::audio::testing {

struct WavContent {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t samplingRate = 0;
    uint32_t byteRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint32_t riffSize = 0;
    uint64_t fileSize = 0;
    std::vector<uint8_t> data;
};

inline uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Walks the RIFF chunks as a reader would; nullopt when the file is no WAV.
inline std::optional<WavContent> readWav(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) || std::memcmp(bytes.data() + 8, "WAVE", 4))
        return std::nullopt;
    WavContent wav;
    wav.riffSize = le32(bytes.data() + 4);
    wav.fileSize = bytes.size();
    size_t at = 12;
    bool haveFormat = false, haveData = false;
    while (at + 8 <= bytes.size()) {
        const uint32_t size = le32(bytes.data() + at + 4);
        const uint8_t* body = bytes.data() + at + 8;
        if (at + 8 + size > bytes.size()) return std::nullopt;
        if (!std::memcmp(bytes.data() + at, "fmt ", 4) && size >= 16) {
            wav.formatTag = le16(body);
            wav.channels = le16(body + 2);
            wav.samplingRate = le32(body + 4);
            wav.byteRate = le32(body + 8);
            wav.blockAlign = le16(body + 12);
            wav.bitsPerSample = le16(body + 14);
            haveFormat = true;
        } else if (!std::memcmp(bytes.data() + at, "data", 4)) {
            wav.data.assign(body, body + size);
            haveData = true;
        }
        at += 8 + size + (size & 1);
    }
    if (!haveFormat || !haveData) return std::nullopt;
    return wav;
}

inline std::vector<int16_t> samplesOf(const WavContent& wav) {
    std::vector<int16_t> samples(wav.data.size() / 2);
    std::memcpy(samples.data(), wav.data.data(), samples.size() * 2);
    return samples;
}

// An AC-3 sync frame of the size its header announces, with a payload that
// differs in every byte position so that swapped or shifted bytes show.
// fscod 0 (48 kHz), bsid 8, bsmod 0, acmod 2.
inline std::vector<uint8_t> syntheticAc3Frame(uint8_t frameSizeCode) {
    std::vector<uint8_t> header{0x0B, 0x77, 0x12, 0x34, static_cast<uint8_t>(frameSizeCode & 0x3F),
                                0x40, 0x40, 0x00};
    _AC3AUDIOHDR info{};
    if (!DecodeAC3Header(header.data(), &info)) return {};
    std::vector<uint8_t> frame(info.frameLength);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + 3);
    std::memcpy(frame.data(), header.data(), header.size());
    return frame;
}

} // namespace telvana::audio::testing
