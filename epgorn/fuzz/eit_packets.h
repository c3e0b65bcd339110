#pragma once
// Fuzz support: carries bytes as EIT sections in transport packets of PID
// 0x12 into an Epgorn instance, the way a tuner delivers them.
#include "epgorn/epgorn.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace telvana::epgorn::fuzz {

// An empty payload sends one packet with only a payload-unit start, which
// completes the section sent before it.
inline void sendAsEitPackets(_NXPSIDATA* data, std::span<const uint8_t> payload, uint8_t& counter) {
    size_t at = 0;
    bool first = true;
    while (at < payload.size() || first) {
        uint8_t packet[188];
        std::memset(packet, 0xFF, sizeof packet);
        packet[0] = 0x47;
        packet[1] = first ? 0x40 : 0x00;
        packet[2] = 18;
        packet[3] = static_cast<uint8_t>(0x10 | (counter++ & 0x0F));
        size_t pos = 4;
        if (first) packet[pos++] = 0;
        const size_t count = std::min(payload.size() - at, sizeof packet - pos);
        std::memcpy(packet + pos, payload.data() + at, count);
        at += count;
        first = false;
        NxPsiProcessTsPacket(data, packet);
    }
}

} // namespace telvana::epgorn::fuzz
