/*
 * Helpers for the timer tests: At packs a local time in 2026, December unless given; SetText fills
 * a length-prefixed text field; Timer and Event build a timer and a guide entry on network 1,
 * stream 2 and a chosen service, with a chosen day, time and length in minutes. Identity, used
 * mark and window are left at zero for TimerList::Add to fill.
 */
#pragma once
// What the timer tests share: packed local times and timers made by hand,
// on a fixed "now" (Tuesday 15 December 2026).
#include "telvana/timers/timer_list.h"
#include "utilon/dates.h"

#include <cstring>
#include <string>

namespace telvana::timers::testing {

inline uint32_t At(uint32_t day, uint32_t hour, uint32_t minute, uint32_t second = 0, uint32_t month = 12) {
    return DateToUL(2026, month, day, hour, minute, second);
}

inline void SetText(uint8_t (&field)[256], const std::string& text) {
    // Length byte first, then the bytes, as FileNamePart and NameRecord read them.
    field[0] = static_cast<uint8_t>(text.size());
    std::memcpy(field + 1, text.data(), text.size());
}

// A timer for service 1/2/`service`, starting on 2026-12-`day` at the
// given time, for `minutes`.
inline TimerRecord Timer(uint32_t kind, uint32_t day, uint32_t hour, uint32_t minute, uint32_t minutes,
                         uint16_t service = 3, uint16_t event = 7) {
    TimerRecord timer{};
    timer.originalNetworkId = 1;
    timer.transportStreamId = 2;
    timer.serviceId = service;
    timer.eventId = event;
    timer.year = 2026;
    timer.month = 12;
    timer.day = day;
    timer.hour = hour;
    timer.minute = minute;
    // Minutes become the seconds that duration counts.
    timer.duration = minutes * 60;
    timer.flags = kind;
    // The weekday comes from the given date, so a weekly timer defaults to that day; tests
    // overwrite it for other days.
    timer.dayOfWeek = ULToDayOfWeek(At(day, hour, minute));
    SetText(timer.serviceName, "One");
    SetText(timer.title, "Film " + std::to_string(hour) + ":" + std::to_string(minute));
    return timer;
}

inline _EPG_SCHEDULE_ENTRY Event(uint32_t day, uint32_t hour, uint32_t minute, uint32_t minutes, uint16_t service = 3,
                                 uint16_t event = 99) {
    _EPG_SCHEDULE_ENTRY entry{};
    entry.in_use = 1;
    entry.original_network_id = 1;
    entry.transport_stream_id = 2;
    entry.service_id = service;
    entry.event_id = event;
    entry.year = 2026;
    entry.month = 12;
    entry.day = day;
    entry.hour = hour;
    entry.minute = minute;
    entry.duration = minutes * 60;
    return entry;
}

} // namespace telvana::timers::testing
