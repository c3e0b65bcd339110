#pragma once
// Small hand-made TSP blocks: PES units cut into transport packets with
// chosen PTS, continuity counters and flags.
#include "utilon/tsp_file.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace telvana::decorra::fixture {

using Packet = std::vector<uint8_t>;

struct Stream {
    uint16_t pid;
    uint8_t streamId;
    uint8_t cc = 0;
};

// A PES unit carrying `data` cut into packets; pts < 0 = none.
inline std::vector<Packet> pesPacketsOf(Stream& stream, int64_t pts, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> pes = {0, 0, 1, stream.streamId, 0, 0, 0x80, uint8_t(pts >= 0 ? 0x80 : 0), uint8_t(pts >= 0 ? 5 : 0)};
    if (pts >= 0) {
        const uint64_t p = uint64_t(pts);
        pes.push_back(uint8_t(0x21 | ((p >> 29) & 0x0E)));
        pes.push_back(uint8_t(p >> 22));
        pes.push_back(uint8_t(0x01 | ((p >> 14) & 0xFE)));
        pes.push_back(uint8_t(p >> 7));
        pes.push_back(uint8_t(0x01 | ((p << 1) & 0xFE)));
    }
    pes.insert(pes.end(), data.begin(), data.end());
    std::vector<Packet> packets;
    for (size_t offset = 0; offset < pes.size();) {
        Packet packet(188, 0xFF);
        packet[0] = 0x47;
        packet[1] = uint8_t((offset == 0 ? 0x40 : 0) | (stream.pid >> 8));
        packet[2] = uint8_t(stream.pid);
        const size_t left = pes.size() - offset;
        if (left >= 184) {
            packet[3] = uint8_t(0x10 | stream.cc);
            std::memcpy(&packet[4], &pes[offset], 184);
            offset += 184;
        } else {
            // Adaptation field stuffing in front of the short tail.
            const size_t adaptation = 183 - left;
            packet[3] = uint8_t(0x30 | stream.cc);
            packet[4] = uint8_t(adaptation);
            if (adaptation > 0) packet[5] = 0;
            std::memcpy(&packet[188 - left], &pes[offset], left);
            offset += left;
        }
        stream.cc = (stream.cc + 1) & 15;
        packets.push_back(packet);
    }
    return packets;
}

// A PES unit of `payload` bytes (byte i = `fill` + i) cut into packets.
inline std::vector<Packet> pesPackets(Stream& stream, int64_t pts, size_t payload, uint8_t fill = 0) {
    std::vector<uint8_t> data(payload);
    for (size_t i = 0; i < payload; ++i) data[i] = uint8_t(fill + i);
    return pesPacketsOf(stream, pts, data);
}

// An adaptation-only packet carrying a PCR (90 kHz base).
inline Packet pcrPacket(uint16_t pid, uint64_t pcr, uint8_t cc) {
    Packet packet(188, 0xFF);
    packet[0] = 0x47;
    packet[1] = uint8_t(pid >> 8);
    packet[2] = uint8_t(pid);
    packet[3] = uint8_t(0x20 | cc);
    packet[4] = 183;
    packet[5] = 0x10;
    packet[6] = uint8_t(pcr >> 25);
    packet[7] = uint8_t(pcr >> 17);
    packet[8] = uint8_t(pcr >> 9);
    packet[9] = uint8_t(pcr >> 1);
    packet[10] = uint8_t(((pcr & 1) << 7) | 0x7E);
    packet[11] = 0;
    return packet;
}

// Packets in file order; the rest of the 64 are null packets.
inline _NXDVR_TSP_PACKET block(uint32_t sequence, int16_t speed, const std::vector<Packet>& packets,
                               uint16_t flags = 0) {
    _NXDVR_TSP_PACKET result{};
    std::memcpy(result.header.magic, "cDVR", 4);
    result.header.tsHeader[0] = 0x47;
    result.header.tsHeader[2] = 0xFF;
    result.header.tsHeader[3] = 0x10;
    result.header.sequence = sequence;
    result.header.speed = speed;
    result.header.blockFlags = flags;
    size_t index = 0;
    for (const auto& packet : packets) {
        if (index == TSP_PACKETS_PER_BLOCK) break;
        std::memcpy(result.packets[index++], packet.data(), 188);
    }
    for (; index < TSP_PACKETS_PER_BLOCK; ++index) {
        std::memset(result.packets[index], 0xFF, 188);
        result.packets[index][0] = 0x47;
        result.packets[index][1] = 0x1F;
        result.packets[index][2] = 0xFF;
        result.packets[index][3] = 0x10;
    }
    return result;
}

inline std::vector<Packet> concat(std::initializer_list<std::vector<Packet>> parts) {
    std::vector<Packet> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

} // namespace telvana::decorra::fixture
