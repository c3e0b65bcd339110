#pragma once
// TimerList: the 64 programmed recordings, once, daily or weekly, and the
// rules that decide when one is due, when it has run out and where a
// repeating one goes next; the guide marks of events that a timer covers and
// the marks of timers that overlap each other.
//
// The list knows no clock and no file: every operation that depends on the
// time takes `now` (a packed local time, LocalNow() in the programs, a fixed
// value in tests), and after every change it calls onChanged, which its
// owner points at TimersFile::Save. Used records stay together at the front,
// sorted by window start.
//
// Every loop is bounded: repetitions are stepped by arithmetic, and the next
// occurrence looks at most a week ahead.
//
// Threads: one thread at a time (Telvana's user-interface thread, or the
// timer runner's loop). Lifetime: owned by its user; no references kept.
#include "telvana/timers/timer_record.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>

namespace telvana::timers {

// The answer of the due test.
struct DueCheck {
    enum Action {
        kNothing, // no timer due and none running
        kBusy,    // a timer is running and goes on (timer: that one)
        kStart,   // `timer` is due: it is marked running; start its recording
        kStop,    // `timer` ran out: it is finished already; stop its recording
    };
    Action action = kNothing;
    TimerRecord timer{};
};

class TimerList {
public:
    static constexpr int kDefaultPreInterval = 300;
    static constexpr int kDefaultPostInterval = 600;

    TimerList();

    // Replaces the list with records read from Timers.conf (valid ones; at
    // most kTimerSlots). A record read from disk is never running: nothing
    // records in a process that has just started, so a timer whose window
    // is still open starts again at once. `runningId` keeps the running
    // mark of the timer whose recording this process has under way when it
    // reads the file again.
    void Load(std::span<const TimerRecord> records, uint32_t runningId = 0);

    // Seconds before a start and after an end; negative values count as 0.
    // Windows of existing timers stay as they are.
    void SetIntervals(int preSeconds, int postSeconds);
    int PreInterval() const { return pre_; }
    int PostInterval() const { return post_; }

    // Adds a timer made from `record` (a guide event or a hand-made one):
    // a repeating timer gets its next occurrence at the record's time of
    // day, and every timer its window from the intervals. Returns the new
    // timer's identity, 0 when the list is full or the record cannot be a
    // timer (no duration, a weekday outside 0..6, past 2037).
    uint32_t Add(const TimerRecord& record, uint32_t now);
    // Replaces the timer with the record's identity, keeping its running
    // mark; date and window as for Add. False when there is none.
    bool Edit(const TimerRecord& record, uint32_t now);
    // Removes a timer that is not running. False when there is none.
    bool Remove(uint32_t id);
    // The timer covering `event` (mark test) is removed unless it runs.
    // True when a timer covers the event.
    bool RemoveForEvent(const _EPG_SCHEDULE_ENTRY& event);
    // Removes the covering timer, or adds one for the event when none
    // covers it. A running timer stays and nothing is added beside it.
    void ToggleForEvent(const _EPG_SCHEDULE_ENTRY& event, uint32_t now);

    // The guide mark of an event: 0 no timer, 1 a timer starts within the
    // event, 2 the event is recorded whole, 4 a timer ends within it.
    int Mark(const _EPG_SCHEDULE_ENTRY& event) const;
    // Marks timers that overlap another (timer_flag::kOverlaps); true when
    // any pair does.
    bool MarkOverlaps();

    // The due test, every second: first every timer whose window has ended
    // is finished (a running one is reported "stop"), then a running timer
    // keeps the list busy, then the first timer whose window has begun is
    // marked running and reported "start".
    DueCheck Check(uint32_t now);
    // The timer `id` is done: a once timer is removed, a repeating one moves
    // to its first occurrence whose window starts at or after `now` and is
    // no longer running. False when there is no such timer.
    bool Finish(uint32_t id, uint32_t now);

    std::span<const TimerRecord> Used() const { return {slots_.data(), static_cast<size_t>(count_)}; }
    const std::array<TimerRecord, kTimerSlots>& Slots() const { return slots_; }
    int Count() const { return count_; }
    const TimerRecord* Find(uint32_t id) const;
    const TimerRecord* Running() const;

    // After every change, with the list sorted and compacted.
    std::function<void()> onChanged;

private:
    TimerRecord* FindMutable(uint32_t id);
    const TimerRecord* Covering(const _EPG_SCHEDULE_ENTRY& event) const;
    bool Schedule(TimerRecord& timer, uint32_t now) const;
    uint32_t UniqueId(uint32_t now) const;
    void RemoveAt(int index);
    void SortAndCompact();
    void Changed();

    std::array<TimerRecord, kTimerSlots> slots_{};
    int count_ = 0;
    int pre_ = kDefaultPreInterval;
    int post_ = kDefaultPostInterval;
};

// Whether two timers' windows meet, by their kinds: the same kind compares
// the windows; a once timer meets any later repetition of a daily or weekly
// one; a daily and a weekly timer meet when they share any day's window.
bool TimersOverlap(const TimerRecord& a, const TimerRecord& b);

} // namespace telvana::timers
