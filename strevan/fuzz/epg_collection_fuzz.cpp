// Arbitrary bytes as EIT sections packed back to back: into the stream
// source's guide directly, and into Epgorn's store through its packet path;
// then every lookup of both over what was stored.
#include "strevan/epg_collection.h"

#include "epgorn/epgorn.h"
#include "epgorn/fuzz/eit_packets.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace {

using telvana::strevan::CEpgCollection;
using telvana::strevan::EpgServiceKey;

constexpr int64_t kDay = (60398 - 40587) * int64_t{86400}; // 29 March 2024

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    // Both stores live for the whole run, so that inputs meet what earlier
    // ones left behind (versions, ring reuse, the memory bound).
    static auto collection = std::make_unique<CEpgCollection>();
    static _NXPSIDATA epgorn{};
    static uint8_t counter = 0;
    static int64_t now = kDay;
    if (!epgorn.started) NxPsiStart(&epgorn);
    collection->SetWallClock([] { return now; });

    const std::span<const uint8_t> input(bytes, size);
    collection->AddSections(input);
    telvana::epgorn::fuzz::sendAsEitPackets(&epgorn, input, counter);
    telvana::epgorn::fuzz::sendAsEitPackets(&epgorn, {}, counter); // completes the last section

    if (size < 12) return 0;
    const EpgServiceKey service{static_cast<uint16_t>(bytes[3] << 8 | bytes[4]),
                                static_cast<uint16_t>(bytes[8] << 8 | bytes[9]),
                                static_cast<uint16_t>(bytes[10] << 8 | bytes[11])};
    static uint8_t name[256] = {4, 'N', 'a', 'm', 'e'};
    for (const int64_t offset : {int64_t{0}, int64_t{43200}, int64_t{86399}, int64_t{86400 + 600}}) {
        now = kDay + offset;
        _PRESENT_FOLLOWING_INFO info{};
        collection->CurrentNext(service, &info);
        _EPG_SCHEDULE_ENTRY* list = nullptr;
        const int count = collection->EventList(service, name, &list);
        for (int i = 0; i < count && i < 4; ++i) {
            _EPG_SCHEDULE_ENTRY entry = list[i];
            collection->EventData(&entry, name);
            auto extended = std::make_unique<_EXTENDED_EVENT_ENTRY>();
            extended->service_id = service.serviceId;
            extended->transport_stream_id = service.transportStreamId;
            extended->original_network_id = service.originalNetworkId;
            extended->event_id = list[i].event_id;
            collection->EventData(extended.get(), name);
            collection->SetEventFlag(i, 0x01);
            collection->ClearEventFlag(i, 0x80);
        }
        _NXPSIEITEVENT event{};
        const uint32_t mjd = static_cast<uint32_t>(now / 86400 + 40587), seconds = static_cast<uint32_t>(now % 86400);
        NxPsiGetEitCurrent(&epgorn, service.serviceId, service.transportStreamId, service.originalNetworkId, mjd,
                           seconds, &event);
        NxPsiGetEitNext(&epgorn, service.serviceId, service.transportStreamId, service.originalNetworkId, mjd,
                        seconds, &event);
    }
    _NXPSIEITEVENT event{};
    NxPsiLockSchedule(&epgorn, service.serviceId, service.transportStreamId, service.originalNetworkId);
    while (NxPsiGetSchedule(&epgorn, 0, &event)) NxPsiEventToLocalTime(&event);
    NxPsiUnlockSchedule(&epgorn);
    return 0;
}
