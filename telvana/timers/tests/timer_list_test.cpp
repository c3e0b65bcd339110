// The timer list on a fixed "now": when a timer's date and window are set,
// when it is due and when it has run out, where a repeating one goes next,
// the guide marks and the overlap marks.
#include "telvana/timers/tests/timer_fixture.h"

#include <gtest/gtest.h>

namespace telvana::timers {
namespace {

using testing::At;
using testing::Event;
using testing::Timer;
using timer_flag::kDaily;
using timer_flag::kOnce;
using timer_flag::kWeekly;

// Every TimerListTest runs on this clock: times before it count as past for NextOccurrence and
// Check.
const uint32_t kNow = At(15, 12, 0); // Tuesday 15 December 2026, noon

class TimerListTest : public ::testing::Test {
protected:
    TimerListTest() {
        // Windows run from 5 minutes before to 10 minutes after the programme.
        list.SetIntervals(300, 600);
        // Counts onChanged calls, which the tests take as file writes.
        list.onChanged = [this] { ++saves; };
    }
    // The reference points into the list's slots, and a later change that re-sorts may put another
    // timer there; tests read from it at once or keep the identity.
    const TimerRecord& Added(const TimerRecord& record, uint32_t now = kNow) {
        const uint32_t id = list.Add(record, now);
        EXPECT_NE(id, 0u);
        return *list.Find(id);
    }
    TimerList list;
    int saves = 0;
};

TEST_F(TimerListTest, OnceTimerRecordsFromFiveBeforeToTenAfterAndIsThenRemoved) {
    const TimerRecord& timer = Added(Timer(kOnce, 15, 20, 0, 60));
    // 20:00 minus 300 s and 21:00 plus 600 s.
    EXPECT_EQ(timer.windowStart, At(15, 19, 55));
    EXPECT_EQ(timer.windowEnd, At(15, 21, 10));
    const uint32_t id = timer.created;

    struct Step {
        uint32_t now;
        DueCheck::Action action;
    };
    // 19:54:59 is before the window; at 21:10:00 windowEnd equals now and the timer is still busy,
    // because only windowEnd < now ends it; at 21:10:01 it is stopped and the once timer removed.
    const Step steps[] = {
        {At(15, 19, 54, 59), DueCheck::kNothing}, {At(15, 19, 55), DueCheck::kStart},
        {At(15, 20, 30), DueCheck::kBusy},         {At(15, 21, 10), DueCheck::kBusy},
        {At(15, 21, 10, 1), DueCheck::kStop},      {At(15, 21, 10, 2), DueCheck::kNothing},
    };
    for (const Step& step : steps) {
        const DueCheck check = list.Check(step.now);
        EXPECT_EQ(check.action, step.action) << "at " << step.now - At(15, 0, 0) << " s into the day";
        if (step.action != DueCheck::kNothing) {
            EXPECT_EQ(check.timer.created, id);
        }
    }
    EXPECT_EQ(list.Count(), 0);
    // Busy and nothing change nothing, so onChanged runs for Add, the start in Check and the
    // finish.
    EXPECT_EQ(saves, 3) << "added, started, finished: each written";
}

TEST_F(TimerListTest, RepeatingTimersGetTheirNextOccurrence) {
    struct Case {
        const char* what;
        TimerRecord record;
        uint32_t expectedStart;
    };
    TimerRecord mondays = Timer(kWeekly, 15, 20, 15, 30);
    mondays.dayOfWeek = 1;
    TimerRecord tuesdaysMorning = Timer(kWeekly, 1, 9, 0, 30);
    tuesdaysMorning.dayOfWeek = 2;
    TimerRecord tuesdaysEvening = tuesdaysMorning;
    tuesdaysEvening.hour = 21;
    // kNow is Tuesday noon. Monday 20:15 comes next on the 21st; daily 08:00 has passed, so the
    // 16th; 12:00:00 equals now and is not before it, so today; Tuesday 09:00 has passed, so the
    // 22nd.
    const Case cases[] = {
        {"weekly Monday added on Tuesday", mondays, At(21, 20, 15)},
        {"daily already past today", Timer(kDaily, 3, 8, 0, 30), At(16, 8, 0)},
        {"daily later today", Timer(kDaily, 3, 18, 0, 30), At(15, 18, 0)},
        {"daily at this very second", Timer(kDaily, 3, 12, 0, 30), At(15, 12, 0)},
        {"weekly today, already past", tuesdaysMorning, At(22, 9, 0)},
        {"weekly today, still to come", tuesdaysEvening, At(15, 21, 0)},
        {"once keeps its date", Timer(kOnce, 28, 6, 45, 30), At(28, 6, 45)},
        {"no kind is once", Timer(0, 28, 6, 45, 30), At(28, 6, 45)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TimerRecord& timer = Added(c.record);
        EXPECT_EQ(TimerStart(timer), c.expectedStart);
        EXPECT_EQ(timer.windowStart, c.expectedStart - 300);
        EXPECT_EQ(timer.windowEnd, c.expectedStart + 30 * 60 + 600);
        // A record with no kind bits comes back as once.
        EXPECT_EQ(timer.flags & timer_flag::kKinds, c.record.flags ? c.record.flags : kOnce);
    }
    // A weekday that no week has (from a damaged record) is refused, not searched for.
    TimerRecord never = mondays;
    never.dayOfWeek = 9;
    // Weekday 9 is refused in Schedule before NextOccurrence would search eight days in vain.
    EXPECT_EQ(list.Add(never, kNow), 0u);
}

TEST_F(TimerListTest, RecordsThatCannotBeTimersAreRefusedAndAFullListTakesNoMore) {
    TimerRecord noDuration = Timer(kOnce, 20, 20, 0, 0);
    TimerRecord twoKinds = Timer(kOnce | kDaily, 20, 20, 0, 30);
    TimerRecord tooLong = Timer(kOnce, 20, 20, 0, 0);
    tooLong.duration = kMaxTimerDuration + 1;
    TimerRecord past2037 = Timer(kOnce, 20, 20, 0, 30);
    past2037.year = 2037;
    past2037.month = 12;
    past2037.day = 31;
    past2037.hour = 23;
    past2037.duration = 3600; // with the post interval, past the last second of 2037
    // Each is refused, and a refusal calls no onChanged.
    for (const TimerRecord& bad : {noDuration, twoKinds, tooLong, past2037}) EXPECT_EQ(list.Add(bad, kNow), 0u);
    EXPECT_EQ(saves, 0);

    // All are added in kNow's second, so UniqueId hands out kNow, kNow + 1 and so on.
    for (int i = 0; i < kTimerSlots; ++i) ASSERT_NE(list.Add(Timer(kOnce, 20, 0, 0, 10), kNow), 0u) << i;
    EXPECT_EQ(list.Add(Timer(kOnce, 20, 0, 0, 10), kNow), 0u);
    // Made in the same second, every one still has an identity of its own.
    for (int i = 1; i < kTimerSlots; ++i) EXPECT_LT(list.Used()[i - 1].created, list.Used()[i].created);
}

TEST_F(TimerListTest, UsedTimersStaySortedByWindowStart) {
    Added(Timer(kOnce, 20, 20, 0, 30));
    Added(Timer(kOnce, 18, 6, 0, 30));
    // Daily 13:00 gets today's 13:00 and sorts before the 18th and the 20th.
    Added(Timer(kDaily, 1, 13, 0, 30));
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(TimerStart(list.Used()[0]), At(15, 13, 0));
    EXPECT_EQ(TimerStart(list.Used()[1]), At(18, 6, 0));
    EXPECT_EQ(TimerStart(list.Used()[2]), At(20, 20, 0));
    // The slot after the last used one is zeroed by SortAndCompact.
    EXPECT_EQ(list.Slots()[3].used, 0u);
}

TEST_F(TimerListTest, EditKeepsTheRunningMarkAndOnlyLaterTimersUseNewIntervals) {
    const uint32_t first = Added(Timer(kOnce, 15, 12, 0, 60)).created;
    // The first window began at 11:55, before kNow, so Check starts it.
    ASSERT_EQ(list.Check(kNow).action, DueCheck::kStart);
    const uint32_t second = Added(Timer(kOnce, 16, 20, 0, 60)).created;

    // Only later scheduling sees 60 s before and 0 s after; the second timer keeps its 19:55
    // start.
    list.SetIntervals(60, 0);
    EXPECT_EQ(list.Find(second)->windowStart, At(16, 19, 55)) << "existing windows stay";
    TimerRecord longer = *list.Find(first);
    longer.duration = 2 * 3600;
    // Edit reschedules with the new intervals, 12:00 minus 60 s to 12:00 plus 2 h, and takes
    // running = 1 from the stored timer.
    ASSERT_TRUE(list.Edit(longer, kNow));
    const TimerRecord& edited = *list.Find(first);
    EXPECT_EQ(edited.running, 1u);
    EXPECT_EQ(edited.windowStart, At(15, 11, 59));
    EXPECT_EQ(edited.windowEnd, At(15, 14, 0));

    TimerRecord unknown = longer;
    unknown.created = 12345;
    EXPECT_FALSE(list.Edit(unknown, kNow));
    EXPECT_FALSE(list.Remove(first)) << "a running timer is not removed";
    EXPECT_TRUE(list.Remove(second));
    EXPECT_EQ(list.Count(), 1);
}

TEST_F(TimerListTest, GuideMarksSayHowATimerCoversAnEvent) {
    TimerRecord byTime = Timer(kOnce, 15, 20, 0, 60, 3, 7);
    // Matching goes by time only, so event id 7 in the last case marks nothing.
    byTime.flags |= timer_flag::kMatchByTime;
    Added(byTime);
    struct Case {
        const char* what;
        _EPG_SCHEDULE_ENTRY event;
        int mark;
    };
    // The timer's programme is 20:00-21:00; an event 21:00-21:30 only touches its end and gets 0,
    // as does one 19:00-20:00 that ends as it starts.
    const Case cases[] = {
        {"same start and length", Event(15, 20, 0, 60), 2},
        {"event within the timer", Event(15, 20, 15, 30), 2},
        {"timer starts within the event", Event(15, 19, 30, 60), 1},
        {"timer ends within the event", Event(15, 20, 30, 60), 4},
        {"event after the timer", Event(15, 21, 0, 30), 0},
        {"event before the timer", Event(15, 19, 0, 60), 0},
        {"another service", Event(15, 20, 0, 60, 4), 0},
        {"the timer's event id is not used when matching by time", Event(15, 22, 0, 60, 3, 7), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(list.Mark(c.event), c.mark) << c.what;

    TimerList byEvent;
    byEvent.Add(Timer(kOnce, 15, 20, 0, 60, 3, 7), kNow);
    // Without kMatchByTime, event id 7 on the service marks 2 even a day later.
    EXPECT_EQ(byEvent.Mark(Event(16, 6, 0, 10, 3, 7)), 2) << "same event id, whatever the time";
}

TEST_F(TimerListTest, ToggleAddsForAnUncoveredEventAndRemovesTheCoveringTimer) {
    const _EPG_SCHEDULE_ENTRY event = Event(15, 20, 0, 60);
    // The first toggle adds a once timer from the event; the second finds it covering and removes
    // it.
    list.ToggleForEvent(event, kNow);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Mark(event), 2);
    list.ToggleForEvent(event, kNow);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(list.RemoveForEvent(event));
}

TEST(TimersOverlap, EachPairOfKindsIsComparedByItsRepetitions) {
    TimerList list;
    list.SetIntervals(300, 600);
    // made returns a copy of the scheduled timer, with windows from the 300/600 s intervals and
    // dates from kNow.
    const auto made = [&](TimerRecord record) { return *list.Find(list.Add(record, kNow)); };
    TimerRecord weeklyFriday = Timer(kWeekly, 18, 20, 30, 30);
    TimerRecord weeklyFridayMorning = Timer(kWeekly, 18, 8, 0, 30);
    struct Case {
        const char* what;
        TimerRecord a, b;
        bool overlap;
    };
    // Once today 12:25-13:10 and the daily 11:59 timer, whose time has passed and so is scheduled
    // 11:54-13:09 tomorrow, would meet only at k = -1, which a once timer does not count; the two
    // daily timers at 11:55 (tomorrow) and 12:00 (today) meet a day apart.
    const Case cases[] = {
        {"once 20-21 and once 21-22 share 20:55-21:10", made(Timer(kOnce, 15, 20, 0, 60)),
         made(Timer(kOnce, 15, 21, 0, 60)), true},
        {"once 20-21 and once 22-23", made(Timer(kOnce, 15, 20, 0, 60)), made(Timer(kOnce, 15, 22, 0, 60)), false},
        {"daily 20:00 and once three days later at 20:30", made(Timer(kDaily, 1, 20, 0, 60)),
         made(Timer(kOnce, 18, 20, 30, 30)), true},
        {"once at 10:00 and daily 20:00", made(Timer(kOnce, 18, 10, 0, 30)), made(Timer(kDaily, 1, 20, 0, 60)), false},
        {"once today before the daily timer's first window tomorrow", made(Timer(kOnce, 15, 12, 30, 30)),
         made(Timer(kDaily, 1, 11, 59, 60)), false},
        {"weekly and once six days later", made(Timer(kWeekly, 15, 20, 0, 60)), made(Timer(kOnce, 21, 20, 0, 60)),
         false},
        {"weekly and once a week later", made(Timer(kWeekly, 15, 20, 0, 60)), made(Timer(kOnce, 22, 20, 0, 60)), true},
        {"daily 20:00 and weekly Friday 20:30", made(Timer(kDaily, 1, 20, 0, 60)), made(weeklyFriday), true},
        {"weekly Friday 20:30 and daily 20:00", made(weeklyFriday), made(Timer(kDaily, 1, 20, 0, 60)), true},
        {"daily 20:00 and weekly Friday 08:00", made(Timer(kDaily, 1, 20, 0, 60)), made(weeklyFridayMorning), false},
        {"daily 8:00 and daily 12:10", made(Timer(kDaily, 1, 8, 0, 30)),
         made(Timer(kDaily, 1, 12, 10, 30)), false},
        {"two daily timers on different dates at the same time", made(Timer(kDaily, 1, 11, 55, 30)),
         made(Timer(kDaily, 1, 12, 0, 30)), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TimersOverlap(c.a, c.b), c.overlap) << c.what;
        EXPECT_EQ(TimersOverlap(c.b, c.a), c.overlap) << c.what << " (the other way round)";
    }
}

TEST_F(TimerListTest, OverlapMarksAreSetOnBothTimersOfAPairAndClearedAfterwards) {
    const uint32_t a = Added(Timer(kOnce, 15, 20, 0, 60)).created;
    const uint32_t b = Added(Timer(kOnce, 15, 21, 0, 60)).created;
    const uint32_t c = Added(Timer(kOnce, 16, 21, 0, 60)).created;
    // a and b share 20:55-21:10; c is a day later.
    EXPECT_TRUE(list.MarkOverlaps());
    EXPECT_TRUE(list.Find(a)->flags & timer_flag::kOverlaps);
    EXPECT_TRUE(list.Find(b)->flags & timer_flag::kOverlaps);
    EXPECT_FALSE(list.Find(c)->flags & timer_flag::kOverlaps);
    list.Remove(b);
    // Every mark is cleared first, so a's mark goes once b is removed.
    EXPECT_FALSE(list.MarkOverlaps());
    EXPECT_FALSE(list.Find(a)->flags & timer_flag::kOverlaps);
}

TEST_F(TimerListTest, OfTwoOverlappingTimersTheSecondStartsAfterTheFirstWindowEnds) {
    const uint32_t first = Added(Timer(kOnce, 15, 20, 0, 60)).created;
    const uint32_t second = Added(Timer(kOnce, 15, 21, 0, 60)).created;
    struct Step {
        uint32_t now;
        DueCheck::Action action;
        uint32_t timer;
    };
    // At 21:10 the first is still busy though the second's window began at 20:55; the stop at
    // 21:10:01 returns at once, so the second starts in the next Check.
    const Step steps[] = {
        {At(15, 19, 55), DueCheck::kStart, first},    {At(15, 20, 55), DueCheck::kBusy, first},
        {At(15, 21, 10), DueCheck::kBusy, first},     {At(15, 21, 10, 1), DueCheck::kStop, first},
        {At(15, 21, 10, 2), DueCheck::kStart, second}, {At(15, 22, 10, 1), DueCheck::kStop, second},
    };
    for (const Step& step : steps) {
        const DueCheck check = list.Check(step.now);
        EXPECT_EQ(check.action, step.action);
        EXPECT_EQ(check.timer.created, step.timer);
    }
    EXPECT_EQ(list.Count(), 0);
}

TEST_F(TimerListTest, RepeatingTimersMoveOnAfterTheirRecordingAndWhenMissed) {
    const uint32_t daily = Added(Timer(kDaily, 1, 20, 0, 60)).created;
    TimerRecord mondays = Timer(kWeekly, 1, 6, 0, 30);
    mondays.dayOfWeek = 1;
    const uint32_t weekly = Added(mondays).created;
    // A Monday timer added on Tuesday the 15th starts Monday the 21st.
    ASSERT_EQ(TimerStart(*list.Find(weekly)), At(21, 6, 0));

    ASSERT_EQ(list.Check(At(15, 19, 55)).action, DueCheck::kStart);
    // The daily window ends at 21:10; a second later it is stopped and moved one day.
    const DueCheck stop = list.Check(At(15, 21, 10, 1));
    ASSERT_EQ(stop.action, DueCheck::kStop);
    EXPECT_EQ(stop.timer.created, daily);
    EXPECT_EQ(stop.timer.running, 0u);
    const TimerRecord* moved = list.Find(daily);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->running, 0u);
    EXPECT_EQ(TimerStart(*moved), At(16, 20, 0));
    EXPECT_EQ(moved->windowStart, At(16, 19, 55));
    EXPECT_EQ(moved->windowEnd, At(16, 21, 10));

    // Nothing ran for forty days: both move on in one check, to their first
    // window that starts after now, each on its own time of day.
    const uint32_t later = DateToUL(2027, 1, 25, 12, 0, 0); // a Monday
    // Both windows have ended, so both are finished: daily 19:55 on 16 December plus 40 days is
    // 19:55 on 25 January; weekly 05:55 on 21 December plus 6 weeks is 1 February. Neither window
    // has begun at noon, so nothing starts.
    EXPECT_EQ(list.Check(later).action, DueCheck::kNothing);
    EXPECT_EQ(TimerStart(*list.Find(daily)), DateToUL(2027, 1, 25, 20, 0, 0));
    EXPECT_EQ(TimerStart(*list.Find(weekly)), DateToUL(2027, 2, 1, 6, 0, 0));
    EXPECT_EQ(ULToDayOfWeek(TimerStart(*list.Find(weekly))), 1u);
}

TEST_F(TimerListTest, AMissedOnceTimerIsDroppedWithoutARecording) {
    Added(Timer(kOnce, 15, 20, 0, 60));
    // By the next morning the window has ended unrecorded; Finish removes the once timer and Check
    // reports nothing.
    EXPECT_EQ(list.Check(At(16, 8, 0)).action, DueCheck::kNothing);
    EXPECT_EQ(list.Count(), 0);
}

// A restart in the middle of a window: the file still says the timer was
// running when the program ended, but nothing records in the new process,
// so the timer starts again at once for the rest of its window.
TEST_F(TimerListTest, ATimerWhoseWindowBeganBeforeARestartStartsAtOnce) {
    struct Case {
        const char* what;
        uint32_t running;
    };
    for (const Case c : {Case{"it was recording when the program ended", 1}, Case{"nothing ran", 0}}) {
        SCOPED_TRACE(c.what);
        TimerList before;
        before.SetIntervals(300, 600);
        before.Add(Timer(kOnce, 15, 20, 0, 60), kNow);
        TimerRecord saved = before.Used()[0];
        saved.running = c.running;

        TimerList after;
        // Load is given no running id here, so the saved mark does not carry over, and Check at
        // 20:40, inside the 19:55-21:10 window, starts the timer.
        after.Load({&saved, 1});
        const DueCheck check = after.Check(At(15, 20, 40));
        EXPECT_EQ(check.action, DueCheck::kStart);
        EXPECT_EQ(check.timer.created, saved.created);
    }
}

TEST_F(TimerListTest, FinishingOneTimerLeavesAnotherWithTheSameServiceAndEvent) {
    const uint32_t first = Added(Timer(kDaily, 1, 20, 0, 60)).created;
    // Same service, event id and 20:00 start today; Finish goes by identity, so only the once
    // timer goes.
    const uint32_t second = Added(Timer(kOnce, 15, 20, 0, 60)).created; // same service, same event id
    ASSERT_TRUE(list.Finish(second, kNow));
    EXPECT_EQ(list.Find(second), nullptr);
    ASSERT_NE(list.Find(first), nullptr);
    // The daily timer was not finished, so it keeps today's 20:00.
    EXPECT_EQ(TimerStart(*list.Find(first)), At(15, 20, 0)) << "the daily timer did not move";
    // Already removed, so false.
    EXPECT_FALSE(list.Finish(second, kNow));
}

} // namespace
} // namespace telvana::timers
