// Arbitrary bytes as EIT sections (and their packing) into the store, then
// every reader over what was stored.
#include "epgorn/epgorn.h"
#include "epgorn/fuzz/eit_packets.h"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    _NXPSIDATA* data = instance();
    static uint8_t counter = 0;
    std::vector<uint8_t> payload(bytes, bytes + size);
    telvana::epgorn::fuzz::sendAsEitPackets(data, payload, counter);
    telvana::epgorn::fuzz::sendAsEitPackets(data, {}, counter); // completes the last section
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
