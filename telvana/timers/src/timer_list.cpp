/*
 * Keeps up to kTimerSlots timer records in a fixed array whose first count_ slots are used and
 * sorted by window start, and applies the timer rules to them. Add and Edit pass a record through
 * Schedule, which sets its date and recording window; Check drives recording by finishing timers
 * whose window has ended and starting the first whose window has begun; Finish drops a once timer
 * or shifts a repeating one by whole periods. Add, Edit, Remove, the start in Check and Finish go
 * through Changed, which re-sorts and calls onChanged. Free helpers give guide marks of a timer
 * against an event and overlap tests between windows.
 */
#include "telvana/timers/timer_list.h"

#include "utilon/dates.h"

#include <algorithm>
#include <vector>

namespace telvana::timers {
namespace {

constexpr uint32_t kDay = 86400;
constexpr uint32_t kWeek = 7 * kDay;
// Longer intervals would make windows that no valid record has.
constexpr int kMaxInterval = 86400;

uint32_t Kind(const TimerRecord& timer) { return timer.flags & timer_flag::kKinds; }

uint32_t Period(const TimerRecord& timer) { return Kind(timer) == timer_flag::kWeekly ? kWeek : kDay; }

void SetStart(TimerRecord& timer, uint32_t start) {
    // ULToDate unpacks a packed local time into the record's date and time-of-day fields.
    ULToDate(start, &timer.year, &timer.month, &timer.day, &timer.hour, &timer.minute, &timer.second);
}

// The first start at the timer's time of day, today or on one of the next
// seven days, that is not before `now` (and, weekly, on its weekday); 0
// when none is representable.
uint32_t NextOccurrence(const TimerRecord& timer, uint32_t now) {
    uint32_t year = 0, month = 0, day = 0;
    ULToDate(now, &year, &month, &day, nullptr, nullptr, nullptr);
    // ahead runs 0..7 inclusive, eight days, so a weekly timer whose weekday is today but whose
    // time has passed finds the same weekday next week; a start of 0 from DateToUL or one before
    // now is skipped.
    for (uint32_t ahead = 0; ahead <= 7; ++ahead) {
        const uint32_t start = DateToUL(year, month, day + ahead, timer.hour, timer.minute, timer.second);
        if (start == 0 || start < now) continue;
        if (Kind(timer) == timer_flag::kWeekly && ULToDayOfWeek(start) != timer.dayOfWeek) continue;
        return start;
    }
    return 0;
}

// Rounds toward minus infinity where / rounds toward zero: FloorDiv(-1, 86400) is -1, while -1 /
// 86400 is 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Whether [x0, x1) meets [y0 + k * period, y1 + k * period) for some whole
// k (k >= 0 when only later repetitions exist): the range of k for which
// the two meet is worked out, not walked.
bool MeetsRepetition(int64_t x0, int64_t x1, int64_t y0, int64_t y1, int64_t period, bool laterOnly) {
    // Example with period 100: x = [0, 10) and y = [5, 15) give first = FloorDiv(-15, 100) + 1 = 0
    // and last = -FloorDiv(-5, 100) - 1 = 0, so they meet at k = 0; y = [20, 30) gives last = -1,
    // so they do not.
    int64_t first = FloorDiv(x0 - y1, period) + 1;  // y1 + k*period > x0
    const int64_t last = -FloorDiv(y0 - x1, period) - 1; // y0 + k*period < x1
    // For a once timer the repeating timer's current window is k = 0; earlier repetitions are
    // already gone.
    if (laterOnly) first = std::max<int64_t>(first, 0);
    return first <= last;
}

// The mark test of one timer against one event (0 when it says nothing).
int MarkAgainst(const TimerRecord& timer, const _EPG_SCHEDULE_ENTRY& event) {
    // Only events on the timer's own network, transport stream and service are marked.
    if (timer.originalNetworkId != event.original_network_id || timer.transportStreamId != event.transport_stream_id ||
        timer.serviceId != event.service_id)
        return 0;
    // Without kMatchByTime, the same event id marks the event as fully covered whatever its time.
    if (!(timer.flags & timer_flag::kMatchByTime) && timer.eventId == event.event_id) return 2;
    if (event.year == timer.year && event.month == timer.month && event.day == timer.day &&
        event.hour == timer.hour && event.minute == timer.minute && event.second == timer.second &&
        event.duration == timer.duration)
        return 2;
    // The times compared are the programme's, not the window's; sums are 64-bit so start plus
    // duration cannot wrap.
    const uint64_t e0 = DateToUL(event.year, event.month, event.day, event.hour, event.minute, event.second);
    const uint64_t e1 = e0 + event.duration;
    const uint64_t t0 = TimerStart(timer);
    const uint64_t t1 = t0 + timer.duration;
    // The order of tests decides which mark wins: 1 when the timer starts inside the event, else 2
    // when the event lies within the timer, else 4 when the timer ends inside the event. For a
    // timer 20:00-21:00, an event 20:30-21:30 gives 4, and one 19:00-20:00 gives 0 because t0 < e1
    // fails.
    if (e0 < t0 && t0 < e1) return 1;
    if (e0 >= t0 && t1 >= e1) return 2;
    if (e0 < t1 && t1 < e1) return 4;
    return 0;
}

} // namespace

// Compares recording windows, intervals included, not programme times.
bool TimersOverlap(const TimerRecord& a, const TimerRecord& b) {
    const uint32_t kindA = Kind(a), kindB = Kind(b);
    // Half-open windows: one ending at 21:10 and one starting at 21:10 do not overlap.
    if (kindA == kindB && kindA == timer_flag::kOnce)
        return a.windowStart < b.windowEnd && b.windowStart < a.windowEnd;
    // Both repeating: any repetition of one against the other, by the shorter period.
    if (kindA != timer_flag::kOnce && kindB != timer_flag::kOnce)
        return MeetsRepetition(a.windowStart, a.windowEnd, b.windowStart, b.windowEnd, std::min(Period(a), Period(b)),
                               false);
    // A once timer meets a repeating one's later repetitions only.
    const TimerRecord& once = kindA == timer_flag::kOnce ? a : b;
    const TimerRecord& repeating = kindA == timer_flag::kOnce ? b : a;
    return MeetsRepetition(once.windowStart, once.windowEnd, repeating.windowStart, repeating.windowEnd,
                           Period(repeating), true);
}

TimerList::TimerList() = default;

// Replaces the whole list without rescheduling: stored windows are kept, records failing
// TimerProblem, with identity 0 or repeating a kept identity are skipped, and a running mark is
// set only on the record whose identity is runningId. It ends with SortAndCompact, not Changed, so
// onChanged is not called.
void TimerList::Load(std::span<const TimerRecord> records, uint32_t runningId) {
    slots_.fill(TimerRecord{});
    count_ = 0;
    for (const TimerRecord& record : records) {
        if (count_ == kTimerSlots) break;
        if (*TimerProblem(record) != 0 || record.created == 0 || Find(record.created)) continue;
        TimerRecord& slot = slots_[static_cast<size_t>(count_++)];
        slot = record;
        slot.running = runningId != 0 && record.created == runningId ? 1 : 0;
    }
    SortAndCompact();
}

void TimerList::SetIntervals(int preSeconds, int postSeconds) {
    // Clamped to 0..86400 s. Stored windows are not recomputed, so new values reach only timers
    // scheduled afterwards.
    pre_ = std::clamp(preSeconds, 0, kMaxInterval);
    post_ = std::clamp(postSeconds, 0, kMaxInterval);
}

// Date and window of a timer about to join the list; false when the record
// cannot be a timer.
bool TimerList::Schedule(TimerRecord& timer, uint32_t now) const {
    timer.flags &= ~(timer_flag::kGuideMarks | timer_flag::kOverlaps | timer_flag::kFillService);
    // A record with no kind bits, such as one copied from an event, becomes a once timer; two or
    // more kind bits are refused below.
    if (Kind(timer) == 0) timer.flags |= timer_flag::kOnce;
    const uint32_t kind = Kind(timer);
    if (kind != timer_flag::kOnce && kind != timer_flag::kDaily && kind != timer_flag::kWeekly) return false;
    if (kind == timer_flag::kWeekly && timer.dayOfWeek > 6) return false;
    if (timer.duration == 0 || timer.duration > kMaxTimerDuration) return false;
    // A once timer keeps its own date, even a past one, which the next Check then finishes; a
    // repeating one ignores its stored date and takes its next start from now at its time of day.
    const uint32_t start = kind == timer_flag::kOnce ? TimerStart(timer) : NextOccurrence(timer, now);
    if (start == 0) return false;
    SetStart(timer, start);
    // For example, a start of 20:00 with pre_ 300 gives 19:55; a start within pre_ seconds of 0
    // gives 0.
    timer.windowStart = start > static_cast<uint32_t>(pre_) ? start - static_cast<uint32_t>(pre_) : 0;
    // Summed in 64 bits and refused past the last packed date, so windowEnd never wraps.
    const uint64_t end = uint64_t{start} + timer.duration + static_cast<uint32_t>(post_);
    if (end > UTL_DATE_LAST_PACKED) return false;
    timer.windowEnd = static_cast<uint32_t>(end);
    // The full record check runs last, on the computed date and window.
    return *TimerProblem(timer) == 0;
}

uint32_t TimerList::UniqueId(uint32_t now) const {
    // Identities are seconds of creation; 0 is never given, and a taken value moves up to the next
    // free one, so timers made in one second get increasing identities.
    uint32_t id = now == 0 ? 1 : now;
    // Two timers made in one second still need two identities.
    while (Find(id)) ++id;
    return id;
}

uint32_t TimerList::Add(const TimerRecord& record, uint32_t now) {
    if (count_ >= kTimerSlots) return 0;
    TimerRecord timer = record;
    // The caller's identity is ignored; each added timer gets a fresh one.
    timer.created = UniqueId(now);
    timer.used = 1;
    timer.running = 0;
    // On refusal nothing changes and 0 is returned, which never names a timer.
    if (!Schedule(timer, now)) return 0;
    slots_[static_cast<size_t>(count_++)] = timer;
    Changed();
    return timer.created;
}

bool TimerList::Edit(const TimerRecord& record, uint32_t now) {
    TimerRecord* old = FindMutable(record.created);
    if (!old) return false;
    TimerRecord timer = record;
    timer.used = 1;
    // The running mark comes from the stored timer, not from the caller's copy, so an edit cannot
    // start or stop a recording.
    timer.running = old->running;
    // Rescheduling uses the current intervals and now, so a repeating timer may move to its next
    // occurrence.
    if (!Schedule(timer, now)) return false;
    *old = timer;
    Changed();
    return true;
}

bool TimerList::Remove(uint32_t id) {
    for (int i = 0; i < count_; ++i) {
        if (slots_[static_cast<size_t>(i)].created != id) continue;
        // A recording timer stays; only Check or Finish ends it.
        if (slots_[static_cast<size_t>(i)].running) return false;
        RemoveAt(i);
        Changed();
        return true;
    }
    return false;
}

bool TimerList::RemoveForEvent(const _EPG_SCHEDULE_ENTRY& event) {
    const TimerRecord* covering = Covering(event);
    if (!covering) return false;
    // true means a timer covers the event, even a running one that is left in place.
    if (!covering->running) Remove(covering->created);
    return true;
}

void TimerList::ToggleForEvent(const _EPG_SCHEDULE_ENTRY& event, uint32_t now) {
    if (Covering(event)) {
        RemoveForEvent(event);
        return;
    }
    // TimerFromEvent copies the event's bytes; Add then gives the copy its kind, identity and
    // window.
    Add(TimerFromEvent(event), now);
}

const TimerRecord* TimerList::Covering(const _EPG_SCHEDULE_ENTRY& event) const {
    // The first covering timer in window-start order is the one returned and the one whose mark
    // Mark reports.
    for (const TimerRecord& timer : Used())
        if (MarkAgainst(timer, event) != 0) return &timer;
    return nullptr;
}

int TimerList::Mark(const _EPG_SCHEDULE_ENTRY& event) const {
    const TimerRecord* covering = Covering(event);
    return covering ? MarkAgainst(*covering, event) : 0;
}

bool TimerList::MarkOverlaps() {
    // Every slot is cleared first, so a mark from a pair that no longer overlaps does not stay;
    // each pair of used timers is then tested once.
    for (TimerRecord& timer : slots_) timer.flags &= ~timer_flag::kOverlaps;
    bool any = false;
    for (int a = 0; a < count_; ++a) {
        for (int b = a + 1; b < count_; ++b) {
            TimerRecord& first = slots_[static_cast<size_t>(a)];
            TimerRecord& second = slots_[static_cast<size_t>(b)];
            if (!TimersOverlap(first, second)) continue;
            first.flags |= timer_flag::kOverlaps;
            second.flags |= timer_flag::kOverlaps;
            any = true;
        }
    }
    return any;
}

DueCheck TimerList::Check(uint32_t now) {
    // Timers whose window has ended, by identity: finishing one reorders the list.
    std::vector<uint32_t> ended;
    for (const TimerRecord& timer : Used())
        if (timer.windowEnd < now) ended.push_back(timer.created);
    for (const uint32_t id : ended) {
        const TimerRecord* timer = Find(id);
        if (!timer) continue;
        // Only one stop is reported per call: ended timers before it in this list are finished in
        // the same call, later ones in the next Check.
        if (timer->running) {
            DueCheck stop{DueCheck::kStop, *timer};
            stop.timer.running = 0;
            Finish(id, now);
            return stop;
        }
        Finish(id, now); // missed: dropped or moved on
    }
    // While one timer runs no other starts, even when its window has begun.
    if (const TimerRecord* running = Running()) return {DueCheck::kBusy, *running};
    for (int i = 0; i < count_; ++i) {
        TimerRecord& timer = slots_[static_cast<size_t>(i)];
        // Slots are sorted by window start, so the first with a begun window is the earliest;
        // ended windows were finished above, so this one has windowEnd >= now.
        if (now < timer.windowStart) continue;
        timer.running = 1;
        const DueCheck start{DueCheck::kStart, timer};
        Changed();
        return start;
    }
    return {};
}

bool TimerList::Finish(uint32_t id, uint32_t now) {
    for (int i = 0; i < count_; ++i) {
        TimerRecord& timer = slots_[static_cast<size_t>(i)];
        if (timer.created != id) continue;
        if (Kind(timer) == timer_flag::kOnce) {
            RemoveAt(i);
            Changed();
            return true;
        }
        // The first repetition whose window starts after now, in one step.
        const uint64_t period = Period(timer);
        // Example: daily windowStart 19:55, now 21:10:01 the same day: 4566 / 86400 = 0, plus 1
        // step, so the window moves to 19:55 the next day. A window that has not started yet gets
        // 0 steps and stays.
        const uint64_t steps = timer.windowStart > now ? 0 : (now - timer.windowStart) / period + 1;
        const uint64_t shift = steps * period;
        if (uint64_t{timer.windowEnd} + shift > UTL_DATE_LAST_PACKED) {
            RemoveAt(i); // no repetition left before 2038
        } else {
            // Start and window move by the same whole periods, so a weekly timer keeps its weekday
            // and time of day.
            SetStart(timer, static_cast<uint32_t>(TimerStart(timer) + shift));
            timer.windowStart += static_cast<uint32_t>(shift);
            timer.windowEnd += static_cast<uint32_t>(shift);
            timer.running = 0;
        }
        Changed();
        return true;
    }
    return false;
}

const TimerRecord* TimerList::Find(uint32_t id) const {
    for (const TimerRecord& timer : Used())
        if (timer.created == id) return &timer;
    return nullptr;
}

// Find's pointer points into slots_, which this non-const method may change.
TimerRecord* TimerList::FindMutable(uint32_t id) { return const_cast<TimerRecord*>(Find(id)); }

const TimerRecord* TimerList::Running() const {
    for (const TimerRecord& timer : Used())
        if (timer.running) return &timer;
    return nullptr;
}

void TimerList::RemoveAt(int index) {
    // Later slots move down by one, keeping the order; the freed last slot is reset so unused
    // slots stay zeroed.
    std::move(slots_.begin() + index + 1, slots_.begin() + count_, slots_.begin() + index);
    slots_[static_cast<size_t>(--count_)] = TimerRecord{};
}

void TimerList::SortAndCompact() {
    // stable_sort keeps equal window starts in their current order, such as timers added in one
    // second in identity order.
    std::stable_sort(slots_.begin(), slots_.begin() + count_,
                     [](const TimerRecord& a, const TimerRecord& b) { return a.windowStart < b.windowStart; });
    std::fill(slots_.begin() + count_, slots_.end(), TimerRecord{});
}

void TimerList::Changed() {
    SortAndCompact();
    // Called after sorting, so onChanged sees the list in order; it may be empty, and then only
    // the sort happens.
    if (onChanged) onChanged();
}

} // namespace telvana::timers
