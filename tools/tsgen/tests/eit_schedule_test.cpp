// The seven-day guide of a service: continuity, the awkward instants, and the
// character tables of the event names.
#include "tools/tsgen/eit_schedule.h"

#include <gtest/gtest.h>

#include <set>

#include "tools/tsgen/si_tables.h"

namespace tsgen {
namespace {

class Guide : public ::testing::Test {
protected:
    Guide() {
        Options options;
        options.out = "x";
        plan_ = makeNetworkPlan(options);
    }
    const TransponderPlan& transponder() const { return plan_.transponders[0]; }
    NetworkPlan plan_;
};

TEST_F(Guide, EventsFollowEachOtherWithoutGapsForSevenDays) {
    for (const ServicePlan& service : transponder().services) {
        SCOPED_TRACE(service.name);
        const ServiceSchedule schedule(1, transponder(), service, kDefaultStartUtc);
        const auto& events = schedule.events();
        ASSERT_FALSE(events.empty());
        EXPECT_LE(events.front().startUtc, kDefaultStartUtc) << "an event runs when the broadcast starts";
        EXPECT_GE(events.back().endUtc(), kDefaultStartUtc + 7 * 86400);
        std::set<uint16_t> ids;
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_TRUE(ids.insert(events[i].eventId).second);
            if (i > 0) {
                EXPECT_EQ(events[i].startUtc, events[i - 1].endUtc());
            }
        }
    }
}

TEST_F(Guide, MidnightsAndTheDaylightSavingChangeFallInsideEvents) {
    const int64_t summerTime = 1711846800; // 2024-03-31 01:00 UTC
    ASSERT_EQ(centralEuropeanOffset(summerTime - 1).nextChange, summerTime);
    const ServiceSchedule schedule(1, transponder(), transponder().services[0], kDefaultStartUtc);
    std::vector<int64_t> instants = {summerTime};
    for (int day = 1; day <= 6; ++day) {
        const int64_t utcMidnight = (kDefaultStartUtc / 86400 + day) * 86400;
        instants.push_back(utcMidnight);
        instants.push_back(utcMidnight - 3600 * (utcMidnight > summerTime ? 2 : 1)); // local midnight
    }
    for (int64_t instant : instants) {
        const int index = schedule.indexAt(instant);
        ASSERT_GE(index, 0);
        EXPECT_LT(schedule.events()[index].startUtc, instant) << "an event crosses " << instant;
    }
}

TEST_F(Guide, ScheduleCarriesNamesInEveryCharacterTable) {
    // Selector as a number: 0 for the default table, else its bytes.
    std::set<uint32_t> selectors;
    for (const EventTitle& title : eventTitles()) {
        const auto& n = title.name;
        if (n[0] >= 0x20)
            selectors.insert(0);
        else if (n[0] == 0x10)
            selectors.insert(0x100000u | n[1] << 8 | n[2]);
        else
            selectors.insert(n[0]);
    }
    const std::set<uint32_t> expected = {0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x100002};
    EXPECT_EQ(selectors, expected);

    // Over a week every title is used on the first service.
    const ServiceSchedule schedule(1, transponder(), transponder().services[0], kDefaultStartUtc);
    std::set<int> used;
    for (const ScheduledEvent& event : schedule.events())
        used.insert(event.titleIndex);
    EXPECT_EQ(used.size(), eventTitles().size());
}

TEST_F(Guide, SameSeedSameGuideOtherSeedOtherGuide) {
    const ServicePlan& service = transponder().services[2];
    const ServiceSchedule a(1, transponder(), service, kDefaultStartUtc);
    const ServiceSchedule b(1, transponder(), service, kDefaultStartUtc);
    const ServiceSchedule c(2, transponder(), service, kDefaultStartUtc);
    auto durations = [](const ServiceSchedule& s) {
        std::vector<int64_t> d;
        for (const auto& e : s.events())
            d.push_back(e.durationSeconds * 100 + e.titleIndex);
        return d;
    };
    EXPECT_EQ(durations(a), durations(b));
    EXPECT_NE(durations(a), durations(c));
}

TEST(DvbTime, MjdAndBcdOfKnownDates) {
    // 1993-10-13 12:45:00 is the worked example of the DVB time coding.
    EXPECT_EQ(dvbUtcTime(750516300), 0xC079124500ull);
    EXPECT_EQ(dvbDuration(1 * 3600 + 45 * 60 + 30), 0x014530u);
}

} // namespace
} // namespace tsgen
