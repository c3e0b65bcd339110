// The EIT store against libdvbpsi on the same transport stream: a generated
// multiplex with a seven-day guide, and real captures.
#include "epgorn/epgorn.h"
#include "testsupport/test_support.h"

#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/demux.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/eit.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/dr_4d.h>
#include <dvbpsi/dr_4e.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

// One guide event in comparable form: `mjd` is the Modified Julian Date, and `seconds` and
// `duration` are counted from midnight UTC. The defaulted `==` compares every field, so names and
// extended texts must match byte for byte.
struct Event {
    uint16_t id = 0;
    uint32_t mjd = 0;
    uint32_t seconds = 0;
    uint32_t duration = 0;
    std::string name;
    std::string extended;
    bool operator==(const Event&) const = default;
};

// Lets gtest print a mismatch, giving only the size of the extended text rather than its bytes.
std::ostream& operator<<(std::ostream& out, const Event& e) {
    return out << "event " << e.id << " mjd " << e.mjd << " +" << e.seconds << "s for " << e.duration << "s '"
               << e.name << "' ext " << e.extended.size() << " bytes";
}

using Service = std::tuple<uint16_t, uint16_t, uint16_t>; // service, transport stream, network
// Sub-tables as libdvbpsi completes them, the last version winning.
using Reference = std::map<Service, std::map<uint8_t, std::vector<Event>>>;

// Turns six BCD digits hhmmss into seconds, one nibble per digit with its weight. For example
// 0x013045 gives 0*36000 + 1*3600 + 3*600 + 0*60 + 4*10 + 5 = 5445, which is 01:30:45.
uint32_t fromBcd(uint32_t v) {
    return ((v >> 20) & 0xF) * 36000 + ((v >> 16) & 0xF) * 3600 + ((v >> 12) & 0xF) * 600 + ((v >> 8) & 0xF) * 60 +
           ((v >> 4) & 0xF) * 10 + (v & 0xF);
}

struct DemuxContext {
    Reference* reference;
};

// Receives each sub-table that libdvbpsi has completed and owns it, so it deletes the table after
// use. Only the first short event descriptor that decodes sets the name, and every extended event
// descriptor is appended in order.
void OnEit(void* data, dvbpsi_eit_t* eit) {
    auto& ref = *static_cast<Reference*>(data);
    std::vector<Event> events;
    for (auto* e = eit->p_first_event; e; e = e->p_next) {
        Event event;
        event.id = e->i_event_id;
        // The 40-bit start time holds the MJD in its upper 16 bits and the BCD time in its lower
        // 24.
        event.mjd = static_cast<uint32_t>(e->i_start_time >> 24);
        event.seconds = fromBcd(static_cast<uint32_t>(e->i_start_time & 0xFFFFFF));
        event.duration = fromBcd(e->i_duration);
        bool haveShort = false;
        for (auto* d = e->p_first_descriptor; d; d = d->p_next) {
            if (d->i_tag == 0x4D && !haveShort) {
                if (auto* s = dvbpsi_DecodeShortEventDr(d)) {
                    event.name.assign(s->i_event_name, s->i_event_name + s->i_event_name_length);
                    haveShort = true;
                }
            } else if (d->i_tag == 0x4E) {
                if (auto* x = dvbpsi_DecodeExtendedEventDr(d))
                    event.extended.append(x->i_text, x->i_text + x->i_text_length);
            }
        }
        events.push_back(event);
    }
    // Assignment replaces any earlier version, and keying by table id makes later iteration visit
    // 0x4E, 0x4F and then 0x50..0x5F in ascending order.
    ref[{eit->i_extension, eit->i_ts_id, eit->i_network_id}][eit->i_table_id] = events;
    dvbpsi_eit_delete(eit);
}

// The demux calls this once per new table id and extension. Only present/following actual and
// other, and schedule actual, get an EIT decoder; all other tables are ignored.
void OnNewSubtable(dvbpsi_t* handle, uint8_t tableId, uint16_t extension, void* data) {
    if (tableId == 0x4E || tableId == 0x4F || (tableId >= 0x50 && tableId <= 0x5F))
        dvbpsi_eit_attach(handle, tableId, extension, OnEit, data);
}

// `&reference` reaches OnNewSubtable and, through `data`, OnEit. The demux is detached and deleted
// before returning, so no callback can touch the local map after it is moved out.
Reference DecodeWithLibdvbpsi(const std::vector<uint8_t>& file) {
    Reference reference;
    dvbpsi_t* handle = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
    dvbpsi_AttachDemux(handle, OnNewSubtable, &reference);
    // Only PID 18, the DVB EIT PID, is pushed; the 13-bit PID comes from bytes 1 and 2. A trailing
    // partial packet is dropped.
    for (size_t at = 0; at + 188 <= file.size(); at += 188)
        if (((file[at + 1] & 0x1F) << 8 | file[at + 2]) == 18)
            dvbpsi_packet_push(handle, const_cast<uint8_t*>(&file[at]));
    dvbpsi_DetachDemux(handle);
    dvbpsi_delete(handle);
    return reference;
}

// Hands the store every packet whatever its PID, so the store must pick out EIT itself, unlike the
// reference decoder.
void Feed(_NXPSIDATA& data, const std::vector<uint8_t>& file) {
    for (size_t at = 0; at + 188 <= file.size(); at += 188) NxPsiProcessTsPacket(&data, &file[at]);
}

// Turns a stored record into an Event. Its times come from hours and minutes only, so they are
// always whole minutes, which is why the reference side goes through InMinutes. The extended text
// is fetched separately by service and event id.
Event Ours(_NXPSIDATA& data, const Service& service, const _NXPSIEITEVENT& e) {
    Event event;
    event.id = static_cast<uint16_t>(e.event_id);
    event.mjd = NxPsiDateToMjd(e.year, e.month, e.day);
    event.seconds = e.start_hour * 3600 + e.start_minute * 60;
    event.duration = e.duration_hours * 3600 + e.duration_minutes * 60;
    event.name.assign(e.name, e.name + e.name_length);
    // 65536 bytes; the returned length is taken as the number of valid bytes.
    std::vector<uint8_t> text(1 << 16);
    const uint32_t length = NxPsiGetExtendedText(&data, std::get<0>(service), std::get<1>(service),
                                                 std::get<2>(service), e.event_id, text.data(),
                                                 static_cast<uint32_t>(text.size()));
    event.extended.assign(text.begin(), text.begin() + length);
    return event;
}

// Our records keep whole minutes only.
Event InMinutes(Event e) {
    // Example: 5445 seconds becomes 5400.
    e.seconds -= e.seconds % 60;
    e.duration -= e.duration % 60;
    return e;
}

// The running event as the guide defines it, over every table in order.
const Event* RunningIn(const std::map<uint8_t, std::vector<Event>>& tables, int64_t when, const Event** next) {
    // Returns the first event whose half-open span [start, start+duration) contains `when`.
    // `*next` becomes the element visited right after it, which may be the first event of a later
    // table; it is null when the running event is the last one.
    const Event* running = nullptr;
    *next = nullptr;
    for (const auto& [tableId, events] : tables)
        for (const auto& e : events) {
            if (running) {
                *next = &e;
                return running;
            }
            // Seconds since MJD 0, the same scale as `when`.
            const int64_t start = int64_t{e.mjd} * 86400 + e.seconds;
            if (start <= when && when < start + e.duration) running = &e;
        }
    return running;
}

// Each test gets a freshly generated multiplex decoded twice, once by libdvbpsi and once by the
// store. A failed ASSERT in SetUp ends the test before its body.
class EitAgainstLibdvbpsi : public ::testing::Test {
protected:
    void SetUp() override {
        std::string log;
        const auto path = telvana::testsupport::generatedTransport("--duration 12", &log);
        ASSERT_FALSE(path.empty()) << log;
        file = telvana::testsupport::readFileBytes(path);
        reference = DecodeWithLibdvbpsi(file);
        ASSERT_FALSE(reference.empty());
        // Start must succeed before any packet is fed, and TearDown stops the store.
        ASSERT_EQ(NxPsiStart(&data), 1);
        Feed(data, file);
    }
    void TearDown() override { NxPsiStop(&data); }

    std::vector<uint8_t> file;
    Reference reference;
    _NXPSIDATA data{};
};

// Only schedule tables (0x50 and above) make up the expected list, so present/following events are
// not part of the comparison.
TEST_F(EitAgainstLibdvbpsi, FullScheduleOfEveryService) {
    size_t services = 0;
    for (const auto& [service, tables] : reference) {
        std::vector<Event> expected;
        for (const auto& [tableId, events] : tables)
            if (tableId >= 0x50)
                for (const auto& e : events) expected.push_back(InMinutes(e));
        if (expected.empty()) continue;
        ++services;
        const auto [sid, tsid, onid] = service;
        // Iteration runs between Lock and Unlock, and the returned count must equal the number of
        // records iterated.
        const int count = NxPsiLockSchedule(&data, sid, tsid, onid);
        std::vector<Event> ours;
        _NXPSIEITEVENT e{};
        while (NxPsiGetSchedule(&data, 0, &e)) ours.push_back(Ours(data, service, e));
        NxPsiUnlockSchedule(&data);
        EXPECT_EQ(count, static_cast<int>(ours.size()));
        EXPECT_EQ(ours, expected) << "service " << sid;
    }
    EXPECT_GE(services, 4u);
}

// Each event is probed at its start and its midpoint, and also at 00:01 of the next day if it runs
// past midnight.
TEST_F(EitAgainstLibdvbpsi, NowAndNextThroughTheWeekIncludingMidnight) {
    size_t crossings = 0, checks = 0;
    for (const auto& [service, tables] : reference) {
        const auto [sid, tsid, onid] = service;
        for (const auto& [tableId, events] : tables) {
            for (const auto& e : events) {
                const int64_t start = int64_t{e.mjd} * 86400 + e.seconds;
                std::vector<int64_t> moments{start, start + e.duration / 2};
                // Example: a start of 82800 (23:00) with a duration of 7200 ends at 90000, which
                // is past 86400, so it is probed at day mjd+1 plus 60 seconds.
                if (e.seconds + e.duration > 86400) {
                    ++crossings;
                    moments.push_back((int64_t{e.mjd} + 1) * 86400 + 60); // 00:01 the next day
                }
                for (const int64_t when : moments) {
                    const Event* next = nullptr;
                    // The reference now/next is searched over all of this service's tables,
                    // present/following included.
                    const Event* running = RunningIn(tables, when, &next);
                    ASSERT_NE(running, nullptr);
                    const uint32_t mjd = static_cast<uint32_t>(when / 86400), seconds = static_cast<uint32_t>(when % 86400);
                    _NXPSIEITEVENT ours{};
                    ASSERT_EQ(NxPsiGetEitCurrent(&data, sid, tsid, onid, mjd, seconds, &ours), 1);
                    EXPECT_EQ(Ours(data, service, ours), InMinutes(*running));
                    // The store must report a next event exactly when the reference has one.
                    ASSERT_EQ(NxPsiGetEitNext(&data, sid, tsid, onid, mjd, seconds, &ours), next ? 1 : 0);
                    if (next) {
                        EXPECT_EQ(Ours(data, service, ours), InMinutes(*next));
                    }
                    ++checks;
                }
            }
        }
    }
    EXPECT_GT(crossings, 0u) << "the guide has no event across midnight";
    EXPECT_GT(checks, 100u);
}

// Checks conversion only for scheduled events within 24 hours either side of the change, expecting
// +1 h before it and +2 h from it on.
TEST_F(EitAgainstLibdvbpsi, LocalTimesFollowTheZoneOnTheDayOfTheChange) {
    const char* saved = std::getenv("TZ");
    const std::string previous = saved ? saved : "";
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // Berlin moves from +1 h to +2 h at 01:00 UTC on 31 March 2024.
    const int64_t change = (int64_t{NxPsiDateToMjd(2024, 3, 31)} - 40587) * 86400 + 3600;
    size_t before = 0, after = 0;
    for (const auto& [service, tables] : reference) {
        const auto [sid, tsid, onid] = service;
        NxPsiLockSchedule(&data, sid, tsid, onid);
        _NXPSIEITEVENT e{};
        while (NxPsiGetSchedule(&data, 0, &e)) {
            // 40587 is the MJD of the Unix epoch, so this gives Unix seconds.
            const int64_t utc = (int64_t{NxPsiDateToMjd(e.year, e.month, e.day)} - 40587) * 86400 +
                                e.start_hour * 3600 + e.start_minute * 60;
            if (utc < change - 86400 || utc >= change + 86400) continue;
            const int64_t offset = utc < change ? 3600 : 7200;
            (utc < change ? before : after)++;
            const int64_t local = utc + offset;
            ASSERT_EQ(NxPsiEventToLocalTime(&e), 1);
            const int64_t got = (int64_t{NxPsiDateToMjd(e.year, e.month, e.day)} - 40587) * 86400 +
                                e.start_hour * 3600 + e.start_minute * 60;
            EXPECT_EQ(got, local) << "event " << e.event_id;
        }
        NxPsiUnlockSchedule(&data);
    }
    // Restores the caller's TZ, or unsets it, so that later tests see the zone as before.
    if (saved) ::setenv("TZ", previous.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
    EXPECT_GT(before, 0u);
    EXPECT_GT(after, 0u);
}

// Needs no fixture and skips when the capture is absent. Only the present/following actual table
// is used: its first event is present and its second is following.
TEST(EitCaptures, PresentAndFollowingOfElevenServices) {
    const std::filesystem::path path =
        std::filesystem::path(TELVANA_CAPTURES_DIR) / "eit-present-following-11-services.ts";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "capture not available: " << path;
    const auto file = telvana::testsupport::readFileBytes(path);
    const Reference reference = DecodeWithLibdvbpsi(file);
    _NXPSIDATA data{};
    ASSERT_EQ(NxPsiStart(&data), 1);
    Feed(data, file);
    size_t compared = 0;
    for (const auto& [service, tables] : reference) {
        const auto it = tables.find(0x4E);
        if (it == tables.end() || it->second.empty()) continue;
        const auto [sid, tsid, onid] = service;
        const Event& present = it->second.front();
        if (present.id == 0 || present.mjd == 0xFFFF) continue;
        // The midpoint may pass midnight. Example: 84600 + 7200/2 = 88200 is probed as day mjd+1
        // at 1800 seconds.
        const uint32_t mid = present.seconds + present.duration / 2;
        _NXPSIEITEVENT ours{};
        ASSERT_EQ(NxPsiGetEitCurrent(&data, sid, tsid, onid, present.mjd + mid / 86400, mid % 86400, &ours), 1)
            << "service " << sid;
        EXPECT_EQ(Ours(data, service, ours), InMinutes(present)) << "service " << sid;
        if (it->second.size() > 1) {
            const Event& following = it->second[1];
            ASSERT_EQ(NxPsiGetEitNext(&data, sid, tsid, onid, present.mjd + mid / 86400, mid % 86400, &ours), 1);
            EXPECT_EQ(Ours(data, service, ours), InMinutes(following)) << "service " << sid;
        }
        ++compared;
    }
    // Stopped by hand, since no fixture does it here.
    NxPsiStop(&data);
    EXPECT_GE(compared, 5u);
}

} // namespace
