#pragma once
// TSP blocks that carry an MPEG video stream on the normalised video PID:
// picture headers of chosen coding types in PES packets, cut into transport
// packets, the rest of each block null packets. Enough of a stream for what
// looks for the places a decoder can start from.
#include "utilon/tsp_file.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace telvana::korvex::test {

using Packet = std::array<uint8_t, TSP_TS_PACKET_SIZE>;

enum PictureType : uint8_t { kIntra = 1, kPredicted = 2, kBidirectional = 3 };

// A picture header (start code, temporal reference, coding type, delay) and
// a little slice data that holds no start code.
inline std::vector<uint8_t> picture(PictureType type) {
    std::vector<uint8_t> bytes = {0x00, 0x00, 0x01, 0x00, 0x00, uint8_t(type << 3), 0xFF, 0xF8};
    bytes.insert(bytes.end(), 40, 0x5A);
    return bytes;
}

// Cuts elementary-stream bytes into the packets of one PES packet;
// `headerData` goes into the PES header's optional part.
class VideoPackets {
public:
    std::vector<Packet> pes(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& headerData = {}) {
        std::vector<uint8_t> bytes = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x00, uint8_t(headerData.size())};
        bytes.insert(bytes.end(), headerData.begin(), headerData.end());
        bytes.insert(bytes.end(), stream.begin(), stream.end());
        std::vector<Packet> packets;
        for (size_t offset = 0; offset < bytes.size();) {
            Packet packet;
            packet.fill(0xFF);
            packet[0] = 0x47;
            packet[1] = uint8_t((offset == 0 ? 0x40 : 0x00) | (TSP_VIDEO_PID >> 8));
            packet[2] = uint8_t(TSP_VIDEO_PID & 0xFF);
            const size_t left = bytes.size() - offset;
            const size_t take = left < 184 ? left : 184;
            if (take == 184) {
                packet[3] = uint8_t(0x10 | cc_);
            } else {
                // Adaptation-field stuffing in front of a short tail.
                packet[3] = uint8_t(0x30 | cc_);
                packet[4] = uint8_t(183 - take);
                if (packet[4] > 0) packet[5] = 0x00;
            }
            std::memcpy(packet.data() + TSP_TS_PACKET_SIZE - take, bytes.data() + offset, take);
            offset += take;
            cc_ = uint8_t((cc_ + 1) & 0x0F);
            packets.push_back(packet);
        }
        return packets;
    }

private:
    uint8_t cc_ = 0;
};

inline Packet packetOn(uint16_t pid) {
    Packet packet;
    packet.fill(0xFF);
    packet[0] = 0x47;
    packet[1] = uint8_t(pid >> 8);
    packet[2] = uint8_t(pid & 0xFF);
    packet[3] = 0x10;
    return packet;
}

// A block of `packets`, filled up with null packets.
inline _NXDVR_TSP_PACKET blockOf(const std::vector<Packet>& packets, uint32_t sequence = 0, uint32_t timeMs = 0) {
    _NXDVR_TSP_PACKET block{};
    InitTspHdr(&block.header);
    block.header.sequence = sequence;
    block.header.timeMs = timeMs;
    for (uint32_t i = 0; i < TSP_PACKETS_PER_BLOCK; ++i) {
        const Packet packet = i < packets.size() ? packets[i] : packetOn(0x1FFF);
        std::memcpy(block.packets[i], packet.data(), packet.size());
    }
    return block;
}

} // namespace telvana::korvex::test
