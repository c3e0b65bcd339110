#pragma once
// Blocks for TSP file tests: each carries its sequence number in the header
// and in every payload byte pattern, so a block read at the wrong offset or
// from the wrong place is recognised.
#include "utilon/stream_headers.h"
#include "utilon/tsp_file.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace telvana::utilon::testing {

inline _NXDVRSTREAMDESC emptyDesc() {
    _NXDVRSTREAMDESC sd;
    std::memset(&sd, 0xFF, sizeof sd);
    std::memset(sd.serviceName, 0, sizeof sd.serviceName);
    return sd;
}

inline _NXDVR_TSP_PACKET makeBlock(uint32_t sequence, uint32_t timeMs, bool withDesc = true,
                                   uint32_t payloadPid = TSP_VIDEO_PID) {
    _NXDVR_TSP_PACKET block;
    std::memset(&block, 0, sizeof block);
    InitTspHdr(&block.header);
    if (withDesc) {
        _NXDVRSTREAMDESC sd = emptyDesc();
        sd.videoPid = 0x200;
        sd.audioPid[0] = 0x201;
        sd.pcrPid = 0x200;
        sd.pmtPid = 0x20;
        SdToTspHdr(&sd, &block.header);
    } else {
        std::memset(reinterpret_cast<uint8_t*>(&block.header) + 20, 0, 188 - 20);
    }
    block.header.sequence = sequence;
    block.header.timeMs = timeMs;
    for (uint32_t i = 0; i < TSP_PACKETS_PER_BLOCK; ++i) {
        uint8_t* packet = block.packets[i];
        packet[0] = 0x47;
        packet[3] = static_cast<uint8_t>(0x10 | (i & 0x0F));
        SetTsHeaderPID(packet, payloadPid);
        for (uint32_t b = 4; b < TSP_TS_PACKET_SIZE; b += 4) std::memcpy(packet + b, &sequence, 4);
    }
    return block;
}

// True when `block` is exactly what makeBlock wrote for its sequence number.
inline bool intact(const _NXDVR_TSP_PACKET& block) {
    if (!CheckTspHdrMagic(&block.header)) return false;
    for (const auto& packet : block.packets) {
        if (packet[0] != 0x47) return false;
        for (uint32_t b = 4; b < TSP_TS_PACKET_SIZE; b += 4)
            if (std::memcmp(packet + b, &block.header.sequence, 4) != 0) return false;
    }
    return true;
}

} // namespace telvana::utilon::testing
