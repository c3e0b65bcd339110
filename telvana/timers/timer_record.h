#pragma once
// One programmed recording as Telvana keeps it in memory and in Timers.conf:
// the layout of the stream source's programme-guide event entry
// (_EPG_SCHEDULE_ENTRY), so that a guide event becomes a timer by a copy,
// with the fields the timer list gives a meaning of its own.
//
// Times are packed local dates (utilon/dates.h): seconds since 1970 of the
// local calendar fields, with no zone or daylight-saving shift.
#include "strevan/epg_collection.h"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace telvana::timers {

inline constexpr int kTimerSlots = 64;
inline constexpr uint16_t kFillServiceIds = 0xFFFF; // in serviceId: the controller fills the identifiers

namespace timer_flag {
inline constexpr uint32_t kGuideMarks = 0x7;        // an event's mark answer (events only)
inline constexpr uint32_t kOnce = 0x10000;
inline constexpr uint32_t kDaily = 0x20000;
inline constexpr uint32_t kWeekly = 0x40000;
inline constexpr uint32_t kKinds = kOnce | kDaily | kWeekly;
inline constexpr uint32_t kFillService = 0x80000;   // fill the identifiers before adding
inline constexpr uint32_t kOverlaps = 0x800000;     // overlaps another timer
inline constexpr uint32_t kMatchByTime = 0x1000000; // match guide events by time, not event id
} // namespace timer_flag

// The longest recording a timer may ask for. Longer ones come only from a
// damaged file, and a bound keeps every walk over repetitions short.
inline constexpr uint32_t kMaxTimerDuration = 24 * 3600;

struct TimerRecord {
    uint32_t created; // creation time; the timer's identity for editing and finishing
    uint32_t used;    // 1
    uint32_t running; // 1 while this timer's recording is under way
    uint16_t originalNetworkId;
    uint16_t transportStreamId;
    uint16_t serviceId; // kFillServiceIds: fill from the channel list
    uint16_t eventId;
    int32_t list;         // favourites list of the channel: 0 TV, 1 radio
    int32_t channelIndex; // in that list, as chosen when the timer was made
    uint32_t year, month, day, hour, minute, second; // local start
    uint32_t dayOfWeek;   // weekly timers: 0 Sunday .. 6 Saturday
    uint32_t duration;    // seconds
    uint32_t flags;       // timer_flag::
    uint32_t unused;
    uint32_t windowStart; // start - pre-recording interval
    uint32_t windowEnd;   // start + duration + post-recording interval
    uint8_t serviceName[256]; // as broadcast: length byte first
    uint8_t title[256];
    uint8_t shortText[256];
};

// Timers.conf is this record's bytes as they lie in memory.
static_assert(std::endian::native == std::endian::little, "Timers.conf is little-endian");
static_assert(sizeof(TimerRecord) == 844);
static_assert(sizeof(TimerRecord) == sizeof(_EPG_SCHEDULE_ENTRY));
static_assert(offsetof(TimerRecord, running) == 8);
static_assert(offsetof(TimerRecord, originalNetworkId) == offsetof(_EPG_SCHEDULE_ENTRY, original_network_id));
static_assert(offsetof(TimerRecord, transportStreamId) == offsetof(_EPG_SCHEDULE_ENTRY, transport_stream_id));
static_assert(offsetof(TimerRecord, serviceId) == offsetof(_EPG_SCHEDULE_ENTRY, service_id));
static_assert(offsetof(TimerRecord, eventId) == offsetof(_EPG_SCHEDULE_ENTRY, event_id));
static_assert(offsetof(TimerRecord, list) == 20);
static_assert(offsetof(TimerRecord, channelIndex) == 24);
static_assert(offsetof(TimerRecord, year) == offsetof(_EPG_SCHEDULE_ENTRY, year));
static_assert(offsetof(TimerRecord, second) == offsetof(_EPG_SCHEDULE_ENTRY, second));
static_assert(offsetof(TimerRecord, dayOfWeek) == 52);
static_assert(offsetof(TimerRecord, duration) == offsetof(_EPG_SCHEDULE_ENTRY, duration));
static_assert(offsetof(TimerRecord, flags) == offsetof(_EPG_SCHEDULE_ENTRY, flags));
static_assert(offsetof(TimerRecord, unused) == 64);
static_assert(offsetof(TimerRecord, windowStart) == 68);
static_assert(offsetof(TimerRecord, windowEnd) == 72);
static_assert(offsetof(TimerRecord, serviceName) == offsetof(_EPG_SCHEDULE_ENTRY, service_name));
static_assert(offsetof(TimerRecord, title) == offsetof(_EPG_SCHEDULE_ENTRY, event_name));
static_assert(offsetof(TimerRecord, shortText) == offsetof(_EPG_SCHEDULE_ENTRY, short_text));

// A guide event as a timer record (and back), byte for byte.
TimerRecord TimerFromEvent(const _EPG_SCHEDULE_ENTRY& event);
_EPG_SCHEDULE_ENTRY EventFromTimer(const TimerRecord& timer);

// The packed local start of the record's calendar fields (clamped as
// DateToUL clamps them).
uint32_t TimerStart(const TimerRecord& timer);

// Empty when a record read from outside may join the list; else why not
// (for the message that names the dropped record).
const char* TimerProblem(const TimerRecord& timer);

// Packed local time now, for the list's callers.
uint32_t LocalNow();

} // namespace telvana::timers
