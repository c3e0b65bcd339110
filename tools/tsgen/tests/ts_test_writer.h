#pragma once
#include "testsupport/test_support.h"
// Test scaffolding: the smallest transport stream the checking programs accept
// (PAT, PMT and one elementary stream), so the stream generators can be judged
// by ffmpeg without the multiplexer. Not a reference for anything.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tsgen::testing {

inline uint32_t crc32Mpeg2(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<uint32_t>(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

class TsTestWriter {
public:
    static constexpr uint16_t kPmtPid = 0x100;
    // ffmpeg trusts teletext time stamps only next to a clock reference.
    static constexpr uint16_t kPcrPid = 0x101;

    // One private-data stream (stream type 6) with `descriptor` in its PMT entry.
    TsTestWriter(uint16_t esPid, std::vector<uint8_t> descriptor)
        : esPid_(esPid), descriptor_(std::move(descriptor)) {}

    void writeTables() {
        section(0, {0x00, 0xB0, 0, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01,
                    static_cast<uint8_t>(0xE0 | kPmtPid >> 8), static_cast<uint8_t>(kPmtPid)});
        std::vector<uint8_t> pmt = {0x02, 0xB0, 0, 0x00, 0x01, 0xC1, 0x00, 0x00,
                                    static_cast<uint8_t>(0xE0 | kPcrPid >> 8),
                                    static_cast<uint8_t>(kPcrPid),
                                    0xF0, 0x00, 0x06,
                                    static_cast<uint8_t>(0xE0 | esPid_ >> 8),
                                    static_cast<uint8_t>(esPid_),
                                    static_cast<uint8_t>(0xF0 | descriptor_.size() >> 8),
                                    static_cast<uint8_t>(descriptor_.size())};
        pmt.insert(pmt.end(), descriptor_.begin(), descriptor_.end());
        section(kPmtPid, pmt);
    }

    void writePes(const std::vector<uint8_t>& pes) {
        size_t at = 0;
        bool first = true;
        while (at < pes.size()) {
            const size_t left = pes.size() - at;
            const size_t payload = left < 184 ? left : 184;
            std::vector<uint8_t> packet = header(esPid_, first, payload < 184);
            if (payload < 184) {
                // Adaptation field of stuffing fills what the payload leaves.
                const size_t fieldLength = 183 - payload;
                packet.push_back(static_cast<uint8_t>(fieldLength));
                if (fieldLength > 0) {
                    packet.push_back(0x00);
                    packet.insert(packet.end(), fieldLength - 1, 0xFF);
                }
            }
            packet.insert(packet.end(), pes.begin() + at, pes.begin() + at + payload);
            bytes_.insert(bytes_.end(), packet.begin(), packet.end());
            at += payload;
            first = false;
        }
    }

    // A packet with only an adaptation field holding the clock reference.
    void writePcr(uint64_t clock90k) {
        std::vector<uint8_t> packet = header(kPcrPid, false, true);
        packet[3] = static_cast<uint8_t>(0x20 | (packet[3] & 0x0F));
        const uint64_t base = clock90k & 0x1FFFFFFFFull;
        packet.insert(packet.end(), {183, 0x10, static_cast<uint8_t>(base >> 25),
                                     static_cast<uint8_t>(base >> 17), static_cast<uint8_t>(base >> 9),
                                     static_cast<uint8_t>(base >> 1),
                                     static_cast<uint8_t>((base & 1) << 7 | 0x7E), 0x00});
        packet.resize(188, 0xFF);
        bytes_.insert(bytes_.end(), packet.begin(), packet.end());
    }

    const std::vector<uint8_t>& bytes() const { return bytes_; }

    bool saveTo(const std::string& path) const {
        FILE* file = std::fopen(path.c_str(), "wb");
        if (!file)
            return false;
        const bool ok = std::fwrite(bytes_.data(), 1, bytes_.size(), file) == bytes_.size();
        return std::fclose(file) == 0 && ok;
    }

private:
    std::vector<uint8_t> header(uint16_t pid, bool unitStart, bool adaptation) {
        uint8_t& counter = pid == esPid_ ? esCounter_ : pid == 0 ? patCounter_ : pid == kPmtPid ? pmtCounter_ : pcrCounter_;
        std::vector<uint8_t> packet = {
            0x47, static_cast<uint8_t>((unitStart ? 0x40 : 0) | pid >> 8), static_cast<uint8_t>(pid),
            static_cast<uint8_t>((adaptation ? 0x30 : 0x10) | counter)};
        counter = (counter + 1) & 0x0F;
        return packet;
    }

    void section(uint16_t pid, std::vector<uint8_t> body) {
        const size_t length = body.size() - 3 + 4;
        body[1] = static_cast<uint8_t>(0xB0 | length >> 8);
        body[2] = static_cast<uint8_t>(length);
        const uint32_t crc = crc32Mpeg2(body.data(), body.size());
        for (int shift : {24, 16, 8, 0})
            body.push_back(static_cast<uint8_t>(crc >> shift));
        std::vector<uint8_t> packet = header(pid, true, false);
        packet.push_back(0x00); // pointer field
        packet.insert(packet.end(), body.begin(), body.end());
        packet.resize(188, 0xFF);
        bytes_.insert(bytes_.end(), packet.begin(), packet.end());
    }

    uint16_t esPid_;
    std::vector<uint8_t> descriptor_;
    std::vector<uint8_t> bytes_;
    uint8_t patCounter_ = 0, pmtCounter_ = 0, esCounter_ = 0, pcrCounter_ = 0;
};

using telvana::testsupport::commandOutput;

} // namespace tsgen::testing
