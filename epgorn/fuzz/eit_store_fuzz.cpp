// Arbitrary bytes as EIT sections (and their packing) into the store, then
// every reader over what was stored.
#include "epgorn/epgorn.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

_NXPSIDATA* instance() {
    static _NXPSIDATA data{};
    if (!data.started) NxPsiStart(&data);
    return &data;
}

void send(_NXPSIDATA* data, const std::vector<uint8_t>& payload, uint8_t& counter) {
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    _NXPSIDATA* data = instance();
    static uint8_t counter = 0;
    std::vector<uint8_t> payload(bytes, bytes + size);
    send(data, payload, counter);
    send(data, {}, counter); // completes the last section
    if (size >= 12) {
        const uint32_t serviceId = bytes[3] << 8 | bytes[4];
        const uint32_t transportStreamId = bytes[8] << 8 | bytes[9];
        const uint32_t networkId = bytes[10] << 8 | bytes[11];
        _NXPSIEITEVENT event{};
        for (uint32_t seconds : {0u, 43200u, 86399u}) {
            NxPsiGetEitCurrent(data, serviceId, transportStreamId, networkId, 60398, seconds, &event);
            NxPsiGetEitNext(data, serviceId, transportStreamId, networkId, 60398, seconds, &event);
        }
        NxPsiLockSchedule(data, serviceId, transportStreamId, networkId);
        while (NxPsiGetSchedule(data, 0, &event)) {
            uint8_t text[512];
            NxPsiGetExtendedText(data, serviceId, transportStreamId, networkId, event.event_id, text, sizeof text);
            NxPsiEventToLocalTime(&event);
        }
        NxPsiUnlockSchedule(data);
    }
    return 0;
}
