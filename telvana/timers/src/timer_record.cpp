/*
 * Converts between timer records and guide schedule entries by copying bytes, computes a timer's
 * packed start, checks a record against the rules the list and the file reader rely on, and reads
 * the local clock as a packed time.
 */
#include "telvana/timers/timer_record.h"

#include "utilon/dates.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace telvana::timers {

TimerRecord TimerFromEvent(const _EPG_SCHEDULE_ENTRY& event) {
    TimerRecord timer;
    // A byte copy of the first sizeof(TimerRecord) bytes; EventFromTimer below copies back the
    // same way with the event's size.
    std::memcpy(&timer, &event, sizeof timer);
    return timer;
}

_EPG_SCHEDULE_ENTRY EventFromTimer(const TimerRecord& timer) {
    _EPG_SCHEDULE_ENTRY event;
    std::memcpy(&event, &timer, sizeof event);
    return event;
}

uint32_t TimerStart(const TimerRecord& timer) {
    return DateToUL(timer.year, timer.month, timer.day, timer.hour, timer.minute, timer.second);
}

// An empty string means the record passes; callers test its first character. Checks run in order
// and the first failure is reported.
const char* TimerProblem(const TimerRecord& timer) {
    if (timer.used != 1) return "not marked as used";
    if (timer.running > 1) return "running mark is neither 0 nor 1";
    const uint32_t kind = timer.flags & timer_flag::kKinds;
    if (kind != timer_flag::kOnce && kind != timer_flag::kDaily && kind != timer_flag::kWeekly)
        return "not exactly one of once, daily, weekly";
    if (kind == timer_flag::kWeekly && timer.dayOfWeek > 6) return "weekday outside 0..6";
    if (timer.year < 1970 || timer.year > 2037) return "year outside 1970..2037";
    if (timer.month < 1 || timer.month > 12) return "month outside 1..12";
    if (timer.day < 1 || timer.day > 31) return "day outside 1..31";
    if (timer.hour > 23 || timer.minute > 59 || timer.second > 59) return "time of day out of range";
    if (timer.duration == 0 || timer.duration > kMaxTimerDuration) return "duration outside 1 s..24 h";
    if (timer.list != 0 && timer.list != 1) return "channel list neither 0 (TV) nor 1 (radio)";
    if (timer.channelIndex < 0) return "negative channel index";
    // The window must hold the whole programme: a start of 20:00 for 3600 s needs windowStart <=
    // 20:00 and windowEnd >= 21:00.
    const uint64_t start = TimerStart(timer);
    if (timer.windowStart > start || start + timer.duration > timer.windowEnd)
        return "window does not hold the programme";
    if (timer.windowEnd > UTL_DATE_LAST_PACKED) return "window ends after 2037";
    // A window is the programme and the two intervals; anything far longer
    // is damage, and would make the overlap test walk for long.
    if (timer.windowEnd - timer.windowStart > 3 * kMaxTimerDuration) return "window longer than three days";
    return "";
}

uint32_t LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_sec can be 60 in a leap second; it is capped at 59 so the result is a valid time of day.
    return DateToUL(static_cast<uint32_t>(local.tm_year + 1900), static_cast<uint32_t>(local.tm_mon + 1),
                    static_cast<uint32_t>(local.tm_mday), static_cast<uint32_t>(local.tm_hour),
                    static_cast<uint32_t>(local.tm_min), static_cast<uint32_t>(std::min(local.tm_sec, 59)));
}

} // namespace telvana::timers
