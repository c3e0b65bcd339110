/*
 * Tests the programme guide store directly and through the stream source. CEpgCollection gets EIT
 * sections built by the Epgorn section builder and answers lookups against a wall clock the
 * fixture sets through `now`, with TZ fixed to a POSIX Central European rule by ZoneGuard, so
 * present/following, schedule entries and event data come back in local time. The first group
 * checks present/following, which sections and lengths the store keeps, its memory bound, the
 * schedule list with its 256-entry cap and flag calls, and the data of single events. The second
 * fixture puts CNxStreamSource on a FakeDevice with three favourites, feeds it packetized sections
 * on the EIT PID, and drives the EPG scan with a ManualClock and a separately stepped wall clock.
 */
#include "testsupport/test_support.h"
// The stream source's programme guide: lookups over hand-built EIT sections
// with a hand-set wall clock, the bounds of what the store accepts, and the
// background EPG scan driven through a scriptable receiver.
#include "strevan/epg_collection.h"
#include "strevan/stream_source.h"
#include "stream_fixture.h"

#include "epgorn/tests/section_builder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace telvana::strevan {
namespace {

using namespace std::chrono_literals;
using epgorn::test::EitIds;
using epgorn::test::eitSection;
using epgorn::test::event;
using epgorn::test::shortEvent;
using Bytes = std::vector<uint8_t>;

// Central European time: +1 h in winter, +2 h from the last Sunday of March
// (01:00 UTC) to the last Sunday of October (01:00 UTC). A POSIX rule, so no
// zone database is needed.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// 29 March 2024, a Friday.
constexpr uint16_t kMjd = 60398;
// UTC seconds at 00:00 of kMjd: (60398 - 40587) * 86400 = 1711670400.
constexpr int64_t kDayUtc = (int64_t{kMjd} - 40587) * 86400;

// UTC seconds for a day offset from kMjd and a UTC time of day; At(1, 0, 10) is kDayUtc + 86400 +
// 600.
int64_t At(int day, int hour, int minute, int second = 0) {
    return kDayUtc + int64_t{day} * 86400 + hour * 3600 + minute * 60 + second;
}

using telvana::testsupport::ZoneGuard;

// A field of length byte + characters, as the records carry texts.
std::string Field(const uint8_t* bytes) { return std::string(reinterpret_cast<const char*>(bytes + 1), bytes[0]); }


// An extended_event_descriptor: tag 0x4E, the descriptor number in the high nibble and the last
// number in the low nibble, "eng", an empty item loop, then the text with its length. The length
// byte is patched last and counts all bytes after itself, so "part 0" gives 14 bytes and a length
// of 12.
Bytes ExtendedEvent(uint8_t number, uint8_t last, const std::string& text) {
    Bytes out{0x4E, 0, static_cast<uint8_t>(number << 4 | last), 'e', 'n', 'g', 0, static_cast<uint8_t>(text.size())};
    out.insert(out.end(), text.begin(), text.end());
    out[1] = static_cast<uint8_t>(out.size() - 2);
    return out;
}

// An event carrying a single short event descriptor.
Bytes Named(uint16_t id, uint16_t mjd, uint32_t start, uint32_t duration, const std::string& name,
            const std::string& text = "") {
    return event(id, mjd, start, duration, shortEvent(name, text));
}

constexpr EitIds kService{};                        // 0x101 / 0x401 / 0x3001
constexpr EitIds kOtherService{0x102, 0x401, 0x3001};
const EpgServiceKey kKey{0x101, 0x401, 0x3001};
const EpgServiceKey kOtherKey{0x102, 0x401, 0x3001};

// "Alpha" as a length-prefixed field, in a 256-byte buffer.
uint8_t kServiceName[256] = {5, 'A', 'l', 'p', 'h', 'a'};

class EpgCollectionTest : public ::testing::Test {
protected:
    // The zone guard keeps TZ on the Central European rule for the fixture's lifetime; the store's
    // clock reads now, which starts at 20:30 UTC on kMjd.
    EpgCollectionTest() : zone_(kCentralEurope) {
        epg.SetWallClock([this] { return now; });
    }
    void Add(const Bytes& section) { epg.AddSections(section); }

    // The event ids of the current schedule list for a service, in list order.
    std::vector<uint16_t> ListedIds(const EpgServiceKey& key = kKey) {
        _EPG_SCHEDULE_ENTRY* list = nullptr;
        const int count = epg.EventList(key, kServiceName, &list);
        std::vector<uint16_t> ids;
        for (int i = 0; i < count; ++i) ids.push_back(list[i].event_id);
        return ids;
    }

    ZoneGuard zone_;
    CEpgCollection epg;
    int64_t now = At(0, 20, 30);
};

// --- present and following ------------------------------------------------

TEST_F(EpgCollectionTest, PresentAndFollowingInLocalTimeWithTextsAsBroadcast) {
    // At 20:30 UTC event 1 (20:00 to 21:00) runs and event 2 follows.
    Add(eitSection(0x4E, kService, 0, 0, 0,
                   {Named(1, kMjd, 20 * 3600, 3600, "News", "Today"), Named(2, kMjd, 21 * 3600, 5400, "Film", "Drama")}));
    _PRESENT_FOLLOWING_INFO info{};
    ASSERT_EQ(epg.CurrentNext(kKey, &info), 1);
    EXPECT_EQ(info.found, 3u);
    // Six fields, year to second; summer time only begins on 31 March, so 21:00 UTC becomes 22:00
    // local.
    const uint32_t presentStart[6] = {2024, 3, 29, 21, 0, 0}; // 20:00 UTC in winter time
    const uint32_t followingStart[6] = {2024, 3, 29, 22, 0, 0};
    EXPECT_EQ(0, std::memcmp(info.present_start, presentStart, sizeof presentStart));
    EXPECT_EQ(0, std::memcmp(info.following_start, followingStart, sizeof followingStart));
    // Byte 0 of each text field is its length.
    EXPECT_EQ(info.present_name[0], 4);
    EXPECT_EQ(Field(info.present_name), "News");
    EXPECT_EQ(Field(info.present_text), "Today");
    EXPECT_EQ(Field(info.following_name), "Film");
    EXPECT_EQ(Field(info.following_text), "Drama");
    EXPECT_EQ(info.present_duration, 3600u);
    EXPECT_EQ(info.present_running_ca, 4u); // running_status 2, not scrambled
    EXPECT_EQ(epg.CurrentEventId(), 1);
}

TEST_F(EpgCollectionTest, RunningEventAcrossMidnightAndAtTheEdgesOfTheStore) {
    // The byte 0xA5 repeated; fields CurrentNext leaves alone still read this after the memset
    // below.
    constexpr uint32_t kUntouched = 0xA5A5A5A5;
    struct Case {
        const char* what;
        std::vector<std::pair<uint8_t, Bytes>> sections; // table_id, event
        int64_t when;
        int result;
        uint32_t found;
        uint16_t presentId;
        bool followingKept; // the following fields keep what the caller put there
    };
    // Event 1 runs from 23:30 to 00:30 the next day, so at 00:10 it is present and event 2 follows
    // (found 3). With a single event there is no following event and those fields stay untouched.
    // A start after now or an end exactly at now gives result 0. With only table 0x50, event 5
    // (20:00 to 21:00) still runs at 20:59:59 and event 6 follows.
    const std::vector<Case> cases = {
        {"an event from 23:30 for an hour still runs at 00:10",
         {{0x4E, Named(1, kMjd, 23 * 3600 + 1800, 3600, "Late")}, {0x4E, Named(2, kMjd + 1, 1800, 3600, "Night")}},
         At(1, 0, 10), 1, 3, 1, false},
        {"the running event is the last one visited",
         {{0x4E, Named(1, kMjd, 20 * 3600, 3600, "Only")}}, At(0, 20, 30), 1, 1, 1, true},
        {"nothing runs yet", {{0x4E, Named(1, kMjd, 21 * 3600, 3600, "Later")}}, At(0, 20, 30), 0, 0, 0, true},
        {"an event ends at its end", {{0x4E, Named(1, kMjd, 19 * 3600, 3600, "Ended")}}, At(0, 20, 0), 0, 0, 0, true},
        {"only a schedule table", {{0x50, Named(5, kMjd, 20 * 3600, 3600, "Sched")}, {0x50, Named(6, kMjd, 21 * 3600, 60, "Next")}},
         At(0, 20, 59, 59), 1, 3, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CEpgCollection store;
        store.SetWallClock([&] { return c.when; });
        // Each event in a section of its own, in the order given.
        uint8_t number = 0;
        // One section per event, numbered 0, 1 and so on, with 3 as the last section number, so
        // the visiting order is the order given.
        for (const auto& [tableId, e] : c.sections) store.AddSections(eitSection(tableId, kService, 0, number++, 3, {e}));
        _PRESENT_FOLLOWING_INFO info;
        std::memset(&info, 0xA5, sizeof info);
        ASSERT_EQ(store.CurrentNext(kKey, &info), c.result);
        EXPECT_EQ(info.found, c.found);
        // Present fields are checked only when bit 1 of found marks a present event.
        if (c.found & 1) {
            EXPECT_EQ(store.CurrentEventId(), c.presentId);
            // Present duration and state belong to the present event, with or
            // without a following one.
            EXPECT_EQ(info.present_duration, 3600u);
            EXPECT_EQ(info.present_running_ca, 4u);
        }
        if (c.followingKept) {
            EXPECT_EQ(info.following_start[0], kUntouched);
            EXPECT_EQ(info.following_name[0], 0xA5);
            EXPECT_EQ(info.following_text[255], 0xA5);
        }
    }
}

// --- what the store accepts ---------------------------------------------------

TEST_F(EpgCollectionTest, EverySectionPackedBackToBackIsStored) {
    Bytes buffer;
    for (const Bytes& s : {eitSection(0x4E, kService, 0, 0, 0, {Named(1, kMjd, 20 * 3600, 3600, "A")}),
                           eitSection(0x50, kService, 0, 0, 0, {Named(2, kMjd, 21 * 3600, 3600, "B")}),
                           eitSection(0x60, kOtherService, 0, 0, 0, {Named(3, kMjd, 21 * 3600, 3600, "C")})})
        buffer.insert(buffer.end(), s.begin(), s.end());
    // A fourth section announced but cut short by the end of the buffer.
    Bytes cut = eitSection(0x51, kService, 0, 0, 0, {Named(4, kMjd, 22 * 3600, 3600, "D")});
    // Only the first 20 bytes of the fourth section are in the buffer, so that section is not
    // stored and three sub-tables remain.
    buffer.insert(buffer.end(), cut.begin(), cut.begin() + 20);
    epg.AddSections(buffer);
    EXPECT_EQ(epg.SubTablesInUse(), 3u);
    // Event 1 came in table 0x4E, which feeds present/following and not the schedule list, so only
    // event 2 from 0x50 is listed at 20:30.
    EXPECT_EQ(ListedIds(), (std::vector<uint16_t>{2}));
    EXPECT_EQ(ListedIds(kOtherKey), (std::vector<uint16_t>{3})); // schedule of another multiplex

    // Stuffing ends the sections of a buffer.
    Bytes stuffed = eitSection(0x52, kService, 0, 0, 0, {Named(5, kMjd, 23 * 3600, 600, "E")});
    // 0xFF where a table_id is expected is stuffing, so section 0x53 behind it is never read and
    // event 6 stays out of the list.
    stuffed.insert(stuffed.end(), 4, 0xFF);
    Bytes after = eitSection(0x53, kService, 0, 0, 0, {Named(6, kMjd, 23 * 3600 + 600, 600, "F")});
    stuffed.insert(stuffed.end(), after.begin(), after.end());
    epg.AddSections(stuffed);
    EXPECT_EQ(ListedIds(), (std::vector<uint16_t>{2, 5}));
}

TEST_F(EpgCollectionTest, LengthsBeyondWhatWasReceivedAreNeverFollowed) {
    const Bytes good = Named(1, kMjd, 20 * 3600, 3600, "Good", "Text");
    // descriptors_loop_length of 0xFFF: runs past the section.
    Bytes overlong = Named(2, kMjd, 21 * 3600, 3600, "Over");
    // Bytes 10 and 11 of an event hold its 12-bit descriptors_loop_length after id, start and
    // duration; setting them gives 0xFFF, far past the section, so this event is dropped while the
    // good one before it is kept.
    overlong[10] |= 0x0F;
    overlong[11] = 0xFF;
    // A short_event_descriptor whose name length runs past the descriptor.
    Bytes badName = event(3, kMjd, 22 * 3600, 3600, Bytes{0x4D, 6, 'e', 'n', 'g', 200, 'x', 0});
    Bytes badSectionLength = eitSection(0x51, kService, 0, 0, 0, {good});
    // Bytes 1 and 2 carry the 12-bit section_length; 0xFFF announces more than was received.
    badSectionLength[1] |= 0x0F;
    badSectionLength[2] = 0xFF;

    Add(eitSection(0x50, kService, 0, 0, 0, {good, overlong}));
    Add(eitSection(0x51, kService, 0, 0, 0, {badName}));
    Add(badSectionLength); // a second sub-table 0x51 section, announced longer than it is
    _EPG_SCHEDULE_ENTRY* list = nullptr;
    // At 19:00 nothing has ended, so whatever was stored is listed.
    now = At(0, 19, 0);
    // Only events 1 and 3 are listed; neither the overlong event nor anything from the section
    // with the bad length shows up.
    ASSERT_EQ(epg.EventList(kKey, kServiceName, &list), 2);
    EXPECT_EQ(list[0].event_id, 1);
    EXPECT_EQ(Field(list[0].event_name), "Good");
    EXPECT_EQ(list[1].event_id, 3);
    EXPECT_EQ(list[1].event_name[0], 0);
    EXPECT_EQ(list[1].short_text[0], 0);
}

// 48 services of 256 never-repeating sections each offer about 48 MB; the store's bytes in use
// must peak between 30 and 32 MiB, and the last service added must still answer.
TEST_F(EpgCollectionTest, MemoryStaysWithin32MegabytesAndTheStoreKeepsWorking) {
    // Events with about 4 KB of descriptors, one per section, never
    // repeating: 48 MB offered in all.
    Bytes descriptors;
    for (int i = 0; i < 15; ++i) {
        // Tag 0x4D with length 255: "eng", an empty name and a 249-byte text, padded with 'x' to
        // 257 bytes, so 15 of them make 3855 bytes.
        Bytes d{0x4D, 255, 'e', 'n', 'g', 0, 249};
        d.resize(257, 'x');
        descriptors.insert(descriptors.end(), d.begin(), d.end());
    }
    const Bytes big = event(1, kMjd, 20 * 3600, 3600, descriptors);
    std::vector<Bytes> sections;
    for (int number = 0; number < 256; ++number)
        sections.push_back(eitSection(0x50, kService, 0, static_cast<uint8_t>(number), 255, {big}));
    size_t peak = 0;
    EitIds ids;
    for (int serviceIndex = 0; serviceIndex < 48; ++serviceIndex) {
        ids.serviceId = static_cast<uint16_t>(0x200 + serviceIndex);
        for (Bytes& section : sections) {
            // Bytes 3 and 4 of a section are the table_id_extension, the service id, big-endian;
            // the same sections are rewritten in place for each service.
            section[3] = static_cast<uint8_t>(ids.serviceId >> 8);
            section[4] = static_cast<uint8_t>(ids.serviceId);
            epg.AddSections(section);
            peak = std::max(peak, epg.BytesUsed());
        }
    }
    EXPECT_LE(peak, 32u * 1024 * 1024);
    EXPECT_GT(peak, 30u * 1024 * 1024); // the bound, not the ring, limited it
    const EpgServiceKey last{ids.serviceId, ids.transportStreamId, ids.originalNetworkId};
    now = At(0, 20, 10);
    _PRESENT_FOLLOWING_INFO info{};
    // Event 1 of the last service runs from 20:00 to 21:00, so at 20:10 it is found through the
    // schedule table.
    EXPECT_EQ(epg.CurrentNext(last, &info), 1);
}

TEST_F(EpgCollectionTest, RepeatedSectionIsIgnoredAndANewVersionReplacesTheSubTable) {
    now = At(0, 19, 0);
    // Version 0, sections 0 and 1 with 1 as the last; the third call repeats section 0 of version
    // 0 and its event 9 is ignored.
    Add(eitSection(0x50, kService, 0, 0, 1, {Named(1, kMjd, 20 * 3600, 3600, "First")}));
    Add(eitSection(0x50, kService, 0, 1, 1, {Named(2, kMjd, 21 * 3600, 3600, "Second")}));
    Add(eitSection(0x50, kService, 0, 0, 1, {Named(9, kMjd, 20 * 3600, 3600, "Repeat")}));
    EXPECT_EQ(ListedIds(), (std::vector<uint16_t>{1, 2}));
    // Version 1 replaces the whole sub-table, so section 0 of version 0 goes too and only event 3
    // is left.
    Add(eitSection(0x50, kService, 1, 1, 1, {Named(3, kMjd, 22 * 3600, 3600, "New")}));
    EXPECT_EQ(ListedIds(), (std::vector<uint16_t>{3}));
}

// --- schedule list ----------------------------------------------------------------

TEST_F(EpgCollectionTest, ScheduleListStartsAtTheFirstEventNotYetOverInWholeMinutes) {
    // Event B lasts 3599 s, which counts as 3540 s in whole minutes, so it stays listed up to
    // 20:59:00 and is gone at 20:59:30; A, ending at 20:00, is no longer listed at 20:30.
    struct Case {
        const char* what;
        int64_t when;
        std::vector<uint16_t> ids;
    };
    // 19:00-20:00, 20:00-20:59:59, 21:00-22:00 UTC.
    Add(eitSection(0x50, kService, 0, 0, 0,
                   {Named(1, kMjd, 19 * 3600, 3600, "A"), Named(2, kMjd, 20 * 3600, 3599, "B"),
                    Named(3, kMjd, 21 * 3600, 3600, "C")}));
    const std::vector<Case> cases = {
        {"at 20:30", At(0, 20, 30), {2, 3}},
        {"at 20:59:00 the second event is still listed", At(0, 20, 59), {2, 3}},
        {"at 20:59:30 it is over for the list", At(0, 20, 59, 30), {3}},
        {"before all", At(0, 10, 0), {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        now = c.when;
        EXPECT_EQ(ListedIds(), c.ids);
    }
    now = At(0, 20, 30);
    _EPG_SCHEDULE_ENTRY* list = nullptr;
    ASSERT_EQ(epg.EventList(kKey, kServiceName, &list), 2);
    const _EPG_SCHEDULE_ENTRY& e = list[0];
    EXPECT_EQ(e.in_use, 1u);
    EXPECT_EQ(e.service_id, 0x101);
    EXPECT_EQ(e.transport_stream_id, 0x401);
    EXPECT_EQ(e.original_network_id, 0x3001);
    EXPECT_EQ(e.year * 10000 + e.month * 100 + e.day, 20240329u);
    // 20:00 UTC is 21:00 local in winter time.
    EXPECT_EQ(e.hour * 100 + e.minute, 2100u); // local
    EXPECT_EQ(e.duration, 3599u);
    EXPECT_EQ(e.flags, 4u);
    EXPECT_EQ(Field(e.service_name), "Alpha");
    EXPECT_EQ(Field(e.event_name), "B");
    // The entry after the last listed one is not in use.
    EXPECT_EQ(list[2].in_use, 0u);
}

TEST_F(EpgCollectionTest, ScheduleListEntriesAreFreedWhenNothingIsListed) {
    Add(eitSection(0x50, kService, 0, 0, 0, {Named(1, kMjd, 20 * 3600, 3600, "A"), Named(2, kMjd, 21 * 3600, 3600, "B")}));
    Add(eitSection(0x4E, kOtherService, 0, 0, 0, {Named(7, kMjd, 20 * 3600, 3600, "PF only")}));
    _EPG_SCHEDULE_ENTRY* list = nullptr;
    ASSERT_EQ(epg.EventList(kKey, kServiceName, &list), 2);
    // The entries are read back through this pointer after the later calls.
    _EPG_SCHEDULE_ENTRY* const table = list;

    // A service with present/following only: no schedule, and no entry of
    // the previous service may stay in use (its flags would be changed).
    _EPG_SCHEDULE_ENTRY* untouched = nullptr;
    EXPECT_EQ(epg.EventList(kOtherKey, kServiceName, &untouched), 0);
    // When nothing is listed the caller's pointer is not set.
    EXPECT_EQ(untouched, nullptr);
    EXPECT_EQ(table[0].in_use, 0u);
    // 255 is returned for an entry that is not in use.
    EXPECT_EQ(epg.GetEventFlag(0), 255u);
    _PRESENT_FOLLOWING_INFO info{};
    // Present/following of this service still comes from its 0x4E table.
    EXPECT_EQ(epg.CurrentNext(kOtherKey, &info), 1);

    // Every event over: nothing listed, every entry free.
    ASSERT_EQ(epg.EventList(kKey, kServiceName, &list), 2);
    now = At(0, 23, 0);
    // At 23:00 both events of the first service have ended.
    EXPECT_EQ(epg.EventList(kKey, kServiceName, &list), 0);
    for (int i = 0; i < CEpgCollection::kScheduleEntries; ++i) EXPECT_EQ(table[i].in_use, 0u) << i;
}

TEST_F(EpgCollectionTest, ScheduleListHoldsAtMost256Events) {
    for (uint8_t number = 0; number < 30; ++number) {
        std::vector<Bytes> events;
        for (int i = 0; i < 10; ++i) {
            const int index = number * 10 + i;
            // 300 half-hour events, ten per section over 30 sections; index / 48 picks the day and
            // index % 48 * 1800 the time, so index 50 starts at 01:00 on kMjd + 1.
            events.push_back(Named(static_cast<uint16_t>(index + 1), kMjd + index / 48, index % 48 * 1800, 1800, "E"));
        }
        Add(eitSection(0x50, kService, 0, number, 29, events));
    }
    now = At(0, 0, 0);
    const std::vector<uint16_t> ids = ListedIds();
    // Only the first 256 events by order, ids 1 to 256, fit in the list.
    ASSERT_EQ(ids.size(), 256u);
    EXPECT_EQ(ids.front(), 1);
    EXPECT_EQ(ids.back(), 256);
}

TEST_F(EpgCollectionTest, EventFlagsChangeOnlyEntriesInUse) {
    Add(eitSection(0x50, kService, 0, 0, 0, {Named(1, kMjd, 21 * 3600, 3600, "A"), Named(2, kMjd, 22 * 3600, 3600, "B")}));
    _EPG_SCHEDULE_ENTRY* list = nullptr;
    ASSERT_EQ(epg.EventList(kKey, kServiceName, &list), 2);
    // 4 is the flag value a new list writes for these events.
    EXPECT_EQ(epg.GetEventFlag(0), 4u);
    epg.SetEventFlag(0, 0x04); // "set" takes the bits away
    EXPECT_EQ(epg.GetEventFlag(0), 0u);
    epg.ClearEventFlag(0, 0x22); // "clear" puts them in
    EXPECT_EQ(epg.GetEventFlag(0), 0x22u);
    // -1 and 256 or more are out of range, and entry 3 is not in use with two events listed, so
    // each gives 255.
    for (int index : {-1, 3, 256, 300}) EXPECT_EQ(epg.GetEventFlag(index), 255u) << index;
    const uint32_t before = list[3].flags;
    epg.SetEventFlag(3, 0x02);
    epg.ClearEventFlag(3, 0x02);
    // Setting and clearing on an entry not in use leaves its flags as they were.
    EXPECT_EQ(list[3].flags, before);
    // A new list writes the broadcast state again.
    ASSERT_EQ(epg.EventList(kKey, kServiceName, &list), 2);
    EXPECT_EQ(epg.GetEventFlag(0), 4u);
}

// --- one event's data ------------------------------------------------------------

TEST_F(EpgCollectionTest, EventDataOfAScheduleEntryTakesTheLastMatchVisited) {
    Add(eitSection(0x50, kService, 0, 0, 0, {Named(7, kMjd, 20 * 3600, 3600, "Early copy")}));
    // The same event id in table 0x51, a day later; this copy is visited last, so its name, its
    // day (30 March) and its duration of 1800 s are returned.
    Add(eitSection(0x51, kService, 0, 0, 0, {Named(7, kMjd + 1, 20 * 3600, 1800, "Late copy", "t")}));
    _EPG_SCHEDULE_ENTRY entry{};
    entry.service_id = 0x101;
    entry.transport_stream_id = 0x401;
    entry.original_network_id = 0x3001;
    entry.event_id = 7;
    // With no service name given, the service_name field comes back with length 0.
    ASSERT_EQ(epg.EventData(&entry, nullptr), 1);
    EXPECT_EQ(Field(entry.event_name), "Late copy");
    EXPECT_EQ(entry.day, 30u);
    EXPECT_EQ(entry.duration, 1800u);
    EXPECT_EQ(entry.service_name[0], 0); // service not in the services table
    entry.event_id = 8;
    // An id stored in neither table gives 0.
    EXPECT_EQ(epg.EventData(&entry, kServiceName), 0);
}

TEST_F(EpgCollectionTest, ExtendedEventDataInDescriptorOrderUpTo16Texts) {
    Bytes five = shortEvent("Five", "five texts");
    for (uint8_t i = 0; i < 5; ++i) {
        const Bytes d = ExtendedEvent(i, 4, "part " + std::to_string(i));
        five.insert(five.end(), d.begin(), d.end());
    }
    Bytes twenty = shortEvent("Twenty", "");
    for (uint8_t i = 0; i < 20; ++i) {
        // Twenty descriptors numbered 0 to 15 and then 0 to 3 again; only the first 16 texts are
        // kept.
        const Bytes d = ExtendedEvent(i % 16, 15, "p" + std::to_string(i));
        twenty.insert(twenty.end(), d.begin(), d.end());
    }
    Add(eitSection(0x50, kService, 0, 0, 0,
                   {event(1, kMjd, 20 * 3600, 3600, five), event(2, kMjd, 21 * 3600, 3600, twenty)}));

    struct Case {
        const char* what;
        uint16_t askedId;
        const uint8_t* serviceName;
        int result;
        uint16_t idAfter;
        uint32_t count;
        std::string name;
    };
    // At 21:15 event 2 runs, so an unknown id falls back to it and the entry's event_id is
    // rewritten to 2.
    now = At(0, 21, 15); // event 2 runs
    const std::vector<Case> cases = {
        {"five descriptors", 1, kServiceName, 1, 1, 5, "Five"},
        {"twenty descriptors", 2, kServiceName, 1, 2, 16, "Twenty"},
        {"an id not stored gives the running event", 99, kServiceName, 1, 2, 16, "Twenty"},
        {"a service missing from the services table", 1, nullptr, 0, 1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto entry = std::make_unique<_EXTENDED_EVENT_ENTRY>();
        // Filling with 0x5A shows which fields the call writes: a text slot it clears reads length
        // 0.
        std::memset(entry.get(), 0x5A, sizeof *entry);
        entry->service_id = 0x101;
        entry->transport_stream_id = 0x401;
        entry->original_network_id = 0x3001;
        entry->event_id = c.askedId;
        ASSERT_EQ(epg.EventData(entry.get(), c.serviceName), c.result);
        EXPECT_EQ(entry->event_id, c.idAfter);
        EXPECT_EQ(entry->extended_text_count, c.count);
        EXPECT_EQ(Field(entry->event_name), c.name);
        // With fewer than 16 texts the slot just after the last one is cleared to length 0; with
        // 16, slot 15 holds "p15", of length 3.
        EXPECT_EQ(entry->extended_text[c.count < 16 ? c.count : 15][0], c.count < 16 ? 0 : 3); // cleared / "p15"
        if (c.count == 5) {
            for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(Field(entry->extended_text[i]), "part " + std::to_string(i));
        }
        if (c.count == 16) {
            EXPECT_EQ(Field(entry->extended_text[15]), "p15");
        }
        if (c.result) {
            EXPECT_EQ(Field(entry->service_name), "Alpha");
        }
    }
}

// --- through the stream source ---------------------------------------------------

using testing::AppendPacket;
using testing::FakeDevice;
using testing::Packetize;
using testing::Reseal;
using testing::ServiceOn;
using testing::TerrestrialTransponder;

namespace fs = std::filesystem;

// A stream source on a fake tuner locking on 474000, with Alpha, Bravo and Charlie (service ids
// 0x101 to 0x103) as the first three favourites, and the guide's wall clock read from wallNow.
class EpgStreamSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        source = std::make_unique<CNxStreamSource>(clock);
        folder = fs::path(::testing::TempDir()) / ("epg_source_" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        source->SetHomeFolder(folder.string());
        source->FileInputDevice()->SetFolder(folder.string());
        source->Epg().SetWallClock([this] { return wallNow; });
        auto fake = std::make_unique<FakeDevice>(kDeviceKindTunerCard, 'T');
        device = fake.get();
        ASSERT_EQ(source->SetDeviceForKind(kDeviceKindTunerCard, std::move(fake)), 1);
        device->lockingFrequencies = {474000};
        // Four null packets on PID 0x1FFF so every tune receives something.
        device->startBuffer = NullPackets(4);
        // Connecting loads the channel files: the lists are set up after it.
        source->Explore();
        int count = 0, current = 0;
        source->GetServerInfo(&count, &current);
        ASSERT_EQ(source->Connect(0), 1);

        const TRANSPONDER_DESCR mux = TerrestrialTransponder(474000, 0x0401, 0x3001);
        source->AddTransponder(mux);
        std::vector<SERVICE_DESCR> favourites(CServiceDatabase::kServices, CServiceDatabase::EmptyService());
        const char* names[] = {"Alpha", "Bravo", "Charlie"};
        for (int i = 0; i < 3; ++i) {
            favourites[static_cast<size_t>(i)] = ServiceOn(mux, static_cast<uint16_t>(0x101 + i), names[i]);
            source->AddService(favourites[static_cast<size_t>(i)]);
        }
        ASSERT_EQ(source->SetFavChannelList(0, favourites.data()), 1);
    }
    void TearDown() override {
        source.reset();
        fs::remove_all(folder);
    }

    static Bytes NullPackets(int count) {
        Bytes out;
        for (int i = 0; i < count; ++i) AppendPacket(out, testing::NumberedPacket(0x1FFF, 0, 0));
        return out;
    }

    sys::ManualClock clock;
    std::unique_ptr<CNxStreamSource> source;
    FakeDevice* device = nullptr;
    fs::path folder;
    int64_t wallNow = At(0, 20, 30);
    ZoneGuard zone_{kCentralEurope};
};

TEST_F(EpgStreamSourceTest, SectionsOfTheEitFilterFillTheGuideAndTuningNeverEmptiesIt) {
    _PRESENT_FOLLOWING_INFO info{};
    // With no service tuned there is no present/following.
    EXPECT_EQ(source->GetCurrentNext(&info), 0); // nothing tuned yet

    // Three small sections share packets, back to back.
    std::vector<Bytes> sections = {
        eitSection(0x4E, kService, 0, 0, 1, {Named(1, kMjd, 20 * 3600, 3600, "Now"), Named(2, kMjd, 21 * 3600, 600, "Next")}),
        eitSection(0x50, kService, 0, 0, 0, {Named(1, kMjd, 20 * 3600, 3600, "Now"), Named(2, kMjd, 21 * 3600, 600, "Next")}),
        eitSection(0x50, kOtherService, 0, 0, 0, {Named(5, kMjd, 20 * 3600, 3600, "Other")}),
    };
    // The first three sections are resealed; the fourth keeps a CRC that no longer matches, so it
    // is rejected.
    for (Bytes& s : sections) Reseal(s);
    Bytes broken = eitSection(0x51, kService, 0, 0, 0, {Named(3, kMjd, 22 * 3600, 600, "Bad CRC")});
    sections.push_back(broken);
    uint8_t continuity = 0;
    Bytes stream;
    // Packets on the EIT PID 0x12, with the continuity counter carried from packet to packet.
    for (const auto& packet : Packetize(0x12, sections, continuity)) AppendPacket(stream, packet);
    ASSERT_LT(stream.size(), 3u * 188); // the sections really share packets
    device->startBuffer = stream;
    ASSERT_EQ(source->Tune(0, 0), 1);

    ASSERT_EQ(source->GetCurrentNext(&info), 1);
    EXPECT_EQ(info.found, 3u);
    EXPECT_EQ(Field(info.following_name), "Next");
    _EPG_SCHEDULE_ENTRY* list = nullptr;
    ASSERT_EQ(source->GetEventList(&list), 2);
    EXPECT_EQ(Field(list[0].service_name), "Alpha");

    // Another service, delivering nothing: its own guide came with the
    // first tune; the first service's stays for when it is tuned again.
    device->startBuffer = NullPackets(4);
    ASSERT_EQ(source->Tune(0, 1), 1);
    ASSERT_EQ(source->GetEventList(&list), 1);
    EXPECT_EQ(Field(list[0].event_name), "Other");
    EXPECT_EQ(Field(list[0].service_name), "Bravo");
    ASSERT_EQ(source->Tune(0, 0), 1);
    // Back on Alpha the list is still the two events from the first tune; event 3 from the section
    // with the bad CRC is absent.
    EXPECT_EQ(source->GetEventList(&list), 2); // the section with a bad CRC never arrived

    _EXTENDED_EVENT_ENTRY* extended = new _EXTENDED_EVENT_ENTRY{};
    extended->service_id = 0x101;
    extended->transport_stream_id = 0x401;
    extended->original_network_id = 0x3001;
    extended->event_id = 2;
    EXPECT_EQ(source->GetEventData(extended), 1);
    // The service name comes from the favourite list.
    EXPECT_EQ(Field(extended->service_name), "Alpha");
    delete extended;
}

// In every case favourites 0, 1 and 2 are tuned at seconds 0, 60 and 120 and the scan is done at
// 180, whether the wall clock runs steadily, passes the end of summer time, or is set back an hour
// 30 seconds in.
TEST_F(EpgStreamSourceTest, ScanTunesEachFavouriteOnceAMinuteWhateverTheWallClockDoes) {
    struct Case {
        const char* what;
        int64_t start;        // UTC
        int64_t jumpAt;       // seconds into the scan
        int64_t jump;         // wall-clock step then
    };
    // Local time falls back from 03:00 to 02:00 at 01:00 UTC on 27 October
    // 2024; a clock set back by a time sync looks the same to the scan.
    const int64_t fallBack = (int64_t{60610} - 40587) * 86400 + 3600;
    const std::vector<Case> cases = {
        {"steady wall clock", At(0, 20, 0), 0, 0},
        {"daylight saving ends during the scan", fallBack - 30, 0, 0},
        {"wall clock set back an hour", At(0, 20, 0), 30, -3600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wallNow = c.start;
        // Each case sets the start time and the permission again, because a user tune at the end
        // of the previous case withdrew it.
        source->SetEpgScanTime(0);
        source->AllowEpgScan(1);
        std::vector<std::pair<int, int>> tunings; // second, favourite
        int lastIndex = source->CurrentIndex();
        for (int second = 0; second <= 200; ++second) {
            const int scanning = source->CheckEpgScan();
            // A tuning is recorded when the current favourite changes, or at second 0 if the scan
            // already started.
            if (source->CurrentIndex() != lastIndex || (second == 0 && scanning)) {
                lastIndex = source->CurrentIndex();
                tunings.emplace_back(second, lastIndex);
            }
            if (second == 180) {
                EXPECT_EQ(source->EpgScan().State(), CEpgScan::kDoneForToday);
            }
            if (second < 180) {
                EXPECT_EQ(scanning, 1) << second;
            }
            // Both clocks step one second each loop, and the scan's timing follows the manual
            // clock.
            clock.advance(1s);
            wallNow += 1;
            if (c.jump && second == c.jumpAt) wallNow += c.jump;
        }
        EXPECT_EQ(tunings, (std::vector<std::pair<int, int>>{{0, 0}, {60, 1}, {120, 2}}));
        // The next day starts over, once its time of day passes the start time.
        wallNow += 86400;
        // A day later the first check only moves the scan to waiting; the second one starts it
        // again on favourite 0.
        EXPECT_EQ(source->CheckEpgScan(), 0);
        EXPECT_EQ(source->EpgScan().State(), CEpgScan::kWaitingForStartTime);
        EXPECT_EQ(source->CheckEpgScan(), 1);
        EXPECT_EQ(source->CurrentIndex(), 0);
        // A channel switch by the user stops it and withdraws the permission.
        ASSERT_EQ(source->Tune(0, 2), 1);
        EXPECT_EQ(source->EpgScan().State(), CEpgScan::kWaitingForStartTime);
        EXPECT_EQ(source->CheckEpgScan(), 0);
        EXPECT_EQ(source->EpgScan().Allowed(), 0);
    }
}

TEST_F(EpgStreamSourceTest, ScanWaitsForItsStartTimeAndNeedsPermission) {
    // 19:00 UTC is 20:00 local; the start time is 20:00:30 local.
    wallNow = At(0, 20, 0) - 3600; // 20:00 local
    source->SetEpgScanTime(20 * 3600 + 30);
    EXPECT_EQ(source->CheckEpgScan(), 0); // not allowed yet
    source->DeTune();
    for (int second = 0; second < 30; ++second) {
        EXPECT_EQ(source->CheckEpgScan(), 0) << second;
        clock.advance(1s);
        wallNow += 1;
    }
    // Reaching the start time is not enough; the scan starts only once it has passed, on favourite
    // 0.
    EXPECT_EQ(source->CheckEpgScan(), 0); // exactly the start time
    clock.advance(1s);
    wallNow += 1;
    EXPECT_EQ(source->CheckEpgScan(), 1);
    EXPECT_EQ(source->CurrentIndex(), 0);
}

} // namespace
} // namespace telvana::strevan
