// The exported programme-guide functions: present and following event, the
// schedule of the current service, and broadcast strings as plain text.
#include "korvex/kernel_state.h"
#include "korvex/korvex.h"

#include "utilon/dates.h"
#include "utilon/guarded_heap.h"

#include <cstring>
#include <ctime>
#include <vector>

using namespace telvana::korvex;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

static_assert(sizeof(_NXDVREITEVENT) == sizeof(_NXPSIEITEVENT));

// Minutes to add to local time to get UTC, as the zone stands now: one bias
// for every event, so that a guide spanning a daylight-saving change shows
// its later events an hour off, exactly as the receiver's clock would.
int32_t timeZoneBiasMinutes() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local) || local.tm_isdst < 0) return 0;
    return static_cast<int32_t>(-local.tm_gmtoff / 60);
}

_NXDVREITEVENT toLocalEvent(const _NXPSIEITEVENT& source, int32_t biasMinutes) {
    _NXDVREITEVENT event{};
    event.eventId = source.event_id;
    event.serviceId = source.service_id;
    event.transportStreamId = source.transport_stream_id;
    event.origNetworkId = source.original_network_id;
    event.day = source.day;
    event.month = source.month;
    event.year = source.year;
    event.startHour = source.start_hour;
    event.startMinute = source.start_minute;
    if (biasMinutes != 0) {
        const uint32_t utc = DateToUL(source.year, source.month, source.day, source.start_hour, source.start_minute, 0);
        const uint32_t local = utc - static_cast<uint32_t>(biasMinutes * 60);
        ULToDate(local, &event.year, &event.month, &event.day, &event.startHour, &event.startMinute, nullptr);
    }
    event.durationHours = source.duration_hours;
    event.durationMinutes = source.duration_minutes;
    std::memcpy(event.language, source.language, 3);
    event.language[3] = 0;
    event.nameLength = source.name_length;
    std::memcpy(event.name, source.name, sizeof event.name);
    event.textLength = source.text_length;
    std::memcpy(event.text, source.text, sizeof event.text);
    event.content = source.content;
    return event;
}

template <class Action>
int32_t withHost(Action&& action) {
    KernelState& k = kernel();
    Lock guard(k.kernelLock);
    if (!k.objects.epg) return NXDVR_E_FAIL;
    return action(*k.objects.epg, k.desc);
}

int32_t presentFollowing(_NXDVREITEVENT* out, bool next) {
    if (!out) return NXDVR_E_FAIL;
    return withHost([&](EpgHost& host, const _NXDVRSTREAMDESC& service) {
        _NXPSIEITEVENT event{};
        const bool found = next ? host.nextEvent(service, event) : host.currentEvent(service, event);
        if (!found) return NXDVR_E_FAIL;
        *out = toLocalEvent(event, timeZoneBiasMinutes());
        return NXDVR_S_OK;
    });
}

bool keptInText(uint8_t byte) {
    switch (byte) {
    case 0xC4: case 0xD6: case 0xDC: case 0xE4: case 0xF6: case 0xFC:
        return true;
    default:
        return byte >= 0x20 && byte <= 0x7F;
    }
}

} // namespace

int32_t NxDvrEpgGetCurrEvent(_NXDVREITEVENT* event) { return presentFollowing(event, false); }

int32_t NxDvrEpgGetNextEvent(_NXDVREITEVENT* event) { return presentFollowing(event, true); }

int32_t NxDvrEpgGetScheduleEvents(_NXDVREITEVENT** out) {
    if (!out) return NXDVR_E_FAIL;
    *out = nullptr;
    return withHost([&](EpgHost& host, const _NXDVRSTREAMDESC& service) {
        std::vector<_NXPSIEITEVENT> events;
        const bool complete = host.schedule(service, events);
        if (events.empty()) return NXDVR_E_FAIL;
        // The caller frees the block through the kernel: it must come from
        // the guarded heap, and the zero fill provides the terminating event.
        auto* block = static_cast<_NXDVREITEVENT*>(
            GrdHeapAlloc(nullptr, GRD_HEAP_ZERO_MEMORY, (events.size() + 1) * sizeof(_NXDVREITEVENT)));
        if (!block) return NXDVR_E_FAIL;
        const int32_t bias = timeZoneBiasMinutes();
        for (size_t i = 0; i < events.size(); ++i) block[i] = toLocalEvent(events[i], bias);
        *out = block;
        return complete ? NXDVR_S_OK : NXDVR_E_FAIL;
    });
}

int32_t NxDvrEpgFreeScheduleEvents(_NXDVREITEVENT** events) {
    if (!events || !*events) return NXDVR_E_FAIL;
    GrdHeapFree(nullptr, 0, *events);
    *events = nullptr;
    return NXDVR_S_OK;
}

int32_t NxDvrEpgEventDataToSZ(const uint8_t* source, uint32_t length, char* destination, uint32_t size) {
    if (!source || !destination || size == 0) return NXDVR_E_FAIL;
    uint32_t written = 0;
    for (uint32_t i = 0; i < length && written + 1 < size; ++i)
        if (keptInText(source[i])) destination[written++] = static_cast<char>(source[i]);
    destination[written] = '\0';
    return NXDVR_S_OK;
}
