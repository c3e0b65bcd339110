#pragma once
// Programme guide of a generated service: seven days of events and the EIT
// sections that carry them (present/following 0x4E, schedule 0x50 onward).
//
// Events are made from the seed and the service alone, so the guide is the
// same on every run. An event that would end exactly at a midnight (UTC or
// Central European local time) or at a daylight-saving change is made 15
// minutes longer, so that such instants always fall inside an event.
// Event names rotate through the DVB character tables: the default table,
// selectors 0x01-0x05 (ISO 8859-5..9) and 0x10 0x00 0x02 (ISO 8859-2).
#include <cstdint>
#include <vector>

#include "tools/tsgen/psi_tables.h"
#include "tools/tsgen/transponder_set.h"

namespace tsgen {

struct ScheduledEvent {
    uint16_t eventId = 0;
    int64_t startUtc = 0;
    int64_t durationSeconds = 0;
    int titleIndex = 0;
    int episode = 0;
    int64_t endUtc() const { return startUtc + durationSeconds; }
};

struct EventTitle {
    Bytes name;          // with its character table selector, as broadcast
    uint8_t contentNibbles;
};
const std::vector<EventTitle>& eventTitles();

class ServiceSchedule {
public:
    // Events from a little before `broadcastStart` until at least `days` later.
    ServiceSchedule(uint64_t seed, const TransponderPlan& transponder, const ServicePlan& service,
                    int64_t broadcastStart, int days = 7);
    const std::vector<ScheduledEvent>& events() const { return events_; }
    // Index of the event running at `utc`, or -1.
    int indexAt(int64_t utc) const;

private:
    std::vector<ScheduledEvent> events_;
};

// Descriptor loop of an event: short event (0x4D), three extended event
// descriptors (0x4E) and a content descriptor (0x54), parental rating (0x55).
Bytes eventDescriptors(const ServicePlan& service, const ScheduledEvent& event);

struct EitContext {
    uint16_t transportStreamId;
    uint16_t originalNetworkId;
};

// Sections 0 (present) and 1 (following) of EIT actual p/f at `now`.
std::vector<Bytes> makeEitPresentFollowing(const EitContext& context, const ServicePlan& service,
                                           const ServiceSchedule& schedule, int64_t now);

// Complete EIT actual schedule at `now`: one entry per table_id (0x50, 0x51,
// ...), each the list of its sections in section_number order. Segments are
// three hours from midnight UTC of `now`'s day; a segment without events is
// sent as one empty section, segments after the last event are left out.
std::vector<std::vector<Bytes>> makeEitSchedule(const EitContext& context, const ServicePlan& service,
                                                const ServiceSchedule& schedule, int64_t now);

} // namespace tsgen
