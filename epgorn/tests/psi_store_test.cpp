#include "epgorn/epgorn.h"
#include "epgorn/tests/section_builder.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <string>

using namespace epgorn::test;

namespace {

constexpr uint16_t kMjd = 60398; // 2024-03-29

class PsiStore : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(NxPsiStart(&data), 1); }
    void TearDown() override { NxPsiStop(&data); }

    // Sends the sections back to back from one payload_unit_start, then the
    // start of stuffing so that the last one is complete.
    void feed(uint16_t pid, const std::vector<Bytes>& sections) {
        Bytes payload;
        for (const auto& s : sections) payload.insert(payload.end(), s.begin(), s.end());
        uint8_t& counter = counters[pid];
        for (const auto& p : packetize(pid, payload, counter)) NxPsiProcessTsPacket(&data, p.data());
        for (const auto& p : packetize(pid, {}, counter)) NxPsiProcessTsPacket(&data, p.data());
    }

    std::string name(const _NXPSIEITEVENT& e) { return std::string(e.name, e.name + e.name_length); }

    _NXPSIDATA data{};
    std::map<uint16_t, uint8_t> counters;
    EitIds ids;
};

TEST_F(PsiStore, RunningAndFollowingEventOnOneTimeScaleAcrossMidnight) {
    feed(18, {eitSection(0x50, ids, 0, 0, 0,
                         {event(1, kMjd, 19 * 3600, 3600, shortEvent("Seven", "")),
                          event(2, kMjd, 20 * 3600, 3600, shortEvent("Eight", "")),
                          event(3, kMjd, 23 * 3600 + 1800, 3600, shortEvent("Late", "")),
                          event(4, kMjd + 1, 1800, 1800, shortEvent("Night", ""))})});
    struct Case {
        uint16_t mjd;
        uint32_t seconds;
        const char* current; // nullptr: none
        const char* next;
    } cases[] = {
        {kMjd, 72000, "Eight", "Late"},      // exactly at a start
        {kMjd, 72000 - 1, "Seven", "Eight"}, // last second of the one before
        {kMjd + 1, 600, "Late", "Night"},    // 00:10: the 23:30 event still runs
        {kMjd + 1, 1800, "Night", nullptr},  // its end is exclusive; nothing after the last
        {kMjd, 22 * 3600, nullptr, nullptr}, // a gap in the schedule
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mjd) + " " + std::to_string(c.seconds));
        _NXPSIEITEVENT e{};
        ASSERT_EQ(NxPsiGetEitCurrent(&data, ids.serviceId, ids.transportStreamId, ids.originalNetworkId, c.mjd,
                                     c.seconds, &e),
                  c.current ? 1 : 0);
        if (c.current) {
            EXPECT_EQ(name(e), c.current);
        }
        const int haveNext = NxPsiGetEitNext(&data, ids.serviceId, ids.transportStreamId, ids.originalNetworkId,
                                             c.mjd, c.seconds, &e);
        ASSERT_EQ(haveNext, c.next ? 1 : 0);
        if (c.next) {
            EXPECT_EQ(name(e), c.next);
        }
    }
}

TEST_F(PsiStore, EventFieldsAreConverted) {
    Bytes descriptors = shortEvent("News", "Today");
    descriptors.insert(descriptors.end(), {0x54, 2, 0x21, 0x00});
    feed(18, {eitSection(0x4E, ids, 0, 0, 1, {event(77, kMjd, 18 * 3600 + 45 * 60 + 30, 5400 + 59, descriptors)})});
    _NXPSIEITEVENT e{};
    ASSERT_EQ(NxPsiGetEitCurrent(&data, ids.serviceId, ids.transportStreamId, ids.originalNetworkId, kMjd,
                                 19 * 3600, &e), 1);
    EXPECT_EQ(e.event_id, 77u);
    EXPECT_EQ(e.service_id, ids.serviceId);
    EXPECT_EQ(e.original_network_id, ids.originalNetworkId);
    EXPECT_EQ(e.year, 2024u);
    EXPECT_EQ(e.month, 3u);
    EXPECT_EQ(e.day, 29u);
    EXPECT_EQ(e.start_hour, 18u);
    EXPECT_EQ(e.start_minute, 45u);
    EXPECT_EQ(e.duration_hours, 1u);
    EXPECT_EQ(e.duration_minutes, 30u);
    EXPECT_EQ(std::string(e.language, e.language + 3), "eng");
    EXPECT_EQ(name(e), "News");
    EXPECT_EQ(std::string(e.text, e.text + e.text_length), "Today");
    EXPECT_EQ(e.content, 0x21);
    // Another service with the same service_id is not this one.
    EXPECT_EQ(NxPsiGetEitCurrent(&data, ids.serviceId, ids.transportStreamId + 1, ids.originalNetworkId, kMjd,
                                 19 * 3600, &e), 0);
}

TEST_F(PsiStore, ShortEventThatOverrunsItsDescriptorIsNotCopied) {
    Bytes broken = shortEvent("Name", "Text");
    broken[1] = 6; // shorter than the name and text it declares
    broken.resize(2 + 6);
    feed(18, {eitSection(0x4E, ids, 0, 0, 0, {event(5, kMjd, 0, 86399, broken)})});
    _NXPSIEITEVENT e{};
    ASSERT_EQ(NxPsiGetEitCurrent(&data, ids.serviceId, ids.transportStreamId, ids.originalNetworkId, kMjd, 100, &e),
              1);
    EXPECT_EQ(e.name_length, 0);
    EXPECT_EQ(e.text_length, 0);
}

TEST_F(PsiStore, EverySectionPackedBackToBackIsStored) {
    EitIds other = ids;
    other.serviceId = 0x102;
    feed(18, {eitSection(0x4E, ids, 0, 0, 1, {event(1, kMjd, 0, 86399, shortEvent("A", ""))}),
              eitSection(0x4E, ids, 0, 1, 1, {event(2, kMjd + 1, 0, 3600, shortEvent("B", ""))}),
              eitSection(0x4E, other, 0, 0, 1, {event(3, kMjd, 0, 86399, shortEvent("C", ""))})});
    _NXPSIEITEVENT e{};
    ASSERT_EQ(NxPsiGetEitNext(&data, ids.serviceId, ids.transportStreamId, ids.originalNetworkId, kMjd, 10, &e), 1);
    EXPECT_EQ(name(e), "B");
    ASSERT_EQ(NxPsiGetEitCurrent(&data, other.serviceId, other.transportStreamId, other.originalNetworkId, kMjd, 10,
                                 &e), 1);
    EXPECT_EQ(name(e), "C");
}

TEST_F(PsiStore, RepeatIsIgnoredAndNewVersionReplacesTheSubTable) {
    auto schedule = [&]() {
        std::vector<std::string> names;
        const int count = NxPsiLockSchedule(&data, ids.serviceId, ids.transportStreamId, ids.originalNetworkId);
        _NXPSIEITEVENT e{};
        while (NxPsiGetSchedule(&data, 0, &e)) names.push_back(name(e));
        NxPsiUnlockSchedule(&data);
        EXPECT_EQ(count, static_cast<int>(names.size()));
        return names;
    };
    feed(18, {eitSection(0x50, ids, 3, 0, 1, {event(1, kMjd, 0, 60, shortEvent("First", ""))}),
              eitSection(0x50, ids, 3, 1, 1, {event(2, kMjd, 60, 60, shortEvent("Second", ""))})});
    feed(18, {eitSection(0x50, ids, 3, 0, 1, {event(9, kMjd, 0, 60, shortEvent("Repeat", ""))})});
    EXPECT_EQ(schedule(), (std::vector<std::string>{"First", "Second"}));
    feed(18, {eitSection(0x50, ids, 4, 1, 1, {event(3, kMjd, 0, 60, shortEvent("Fresh", ""))})});
    EXPECT_EQ(schedule(), (std::vector<std::string>{"Fresh"}));
}

TEST_F(PsiStore, ScheduleVisitsTablesInOrderAndStaysWhileLocked) {
    feed(18, {eitSection(0x51, ids, 0, 0, 0, {event(3, kMjd + 4, 0, 60, shortEvent("Later", ""))}),
              eitSection(0x50, ids, 0, 0, 0,
                         {event(1, kMjd, 0, 60, shortEvent("One", "")), event(2, kMjd, 60, 60, shortEvent("Two", ""))}),
              eitSection(0x4E, ids, 0, 0, 0, {event(7, kMjd, 0, 60, shortEvent("Now", ""))})});
    ASSERT_EQ(NxPsiLockSchedule(&data, ids.serviceId, ids.transportStreamId, ids.originalNetworkId), 3);
    _NXPSIEITEVENT e{};
    ASSERT_EQ(NxPsiGetSchedule(&data, 0, &e), 1);
    EXPECT_EQ(name(e), "One");
    // A new version and enough other sub-tables to go round the ring twice
    // arrive while the reader is between calls: what it holds stays intact.
    feed(18, {eitSection(0x50, ids, 1, 0, 0, {event(9, kMjd, 0, 60, shortEvent("Replaced", ""))})});
    for (uint16_t service = 0x200; service < 0x200 + 2100; ++service) {
        EitIds filler = ids;
        filler.serviceId = service;
        feed(18, {eitSection(0x4E, filler, 0, 0, 0, {event(1, kMjd, 0, 60, shortEvent("x", ""))})});
    }
    std::vector<std::string> rest;
    while (NxPsiGetSchedule(&data, 0, &e)) rest.push_back(name(e));
    EXPECT_EQ(rest, (std::vector<std::string>{"Two", "Later"}));
    NxPsiUnlockSchedule(&data);
    EXPECT_EQ(NxPsiGetSchedule(&data, 0, &e), 0);
}

TEST_F(PsiStore, ResetKeepsTheEitStore) {
    feed(18, {eitSection(0x4E, ids, 0, 0, 0, {event(1, kMjd, 0, 86399, shortEvent("Kept", ""))})});
    NxPsiReset(&data);
    _NXPSIEITEVENT e{};
    EXPECT_EQ(NxPsiGetEitCurrent(&data, ids.serviceId, ids.transportStreamId, ids.originalNetworkId, kMjd, 5, &e), 1);
}

// --- broadcast time ---------------------------------------------------------

uint32_t mjdNow() { return static_cast<uint32_t>(std::time(nullptr) / 86400 + 40587); }

TEST_F(PsiStore, BroadcastTimeBeforeAnyTdtIsTheSystemClock) {
    const std::time_t before = std::time(nullptr);
    NxPsiStop(&data);
    ASSERT_EQ(NxPsiStart(&data), 1);
    _NXPSITDT tdt{};
    NxPsiGetTDT(&data, &tdt);
    const std::time_t after = std::time(nullptr);
    const int64_t got = (int64_t{tdt.mjd} - 40587) * 86400 + tdt.seconds;
    EXPECT_GE(got, before);
    EXPECT_LE(got, after);
    EXPECT_LT(tdt.seconds, 86400u);
    EXPECT_GE(mjdNow(), tdt.mjd);
}

TEST_F(PsiStore, TdtAndTotSetTheBroadcastTime) {
    for (uint8_t tableId : {0x70, 0x73}) {
        SCOPED_TRACE(int(tableId));
        const uint16_t mjd = tableId == 0x70 ? 50000 : 50001;
        Bytes tdt{tableId, 0x70, 5, static_cast<uint8_t>(mjd >> 8), static_cast<uint8_t>(mjd), 0x23, 0x59, 0x58};
        feed(20, {tdt});
        _NXPSITDT now{};
        NxPsiGetTDT(&data, &now);
        // Time runs on from 23:59:58; only a stalled machine stays in the day.
        const uint64_t got = uint64_t{now.mjd} * 86400 + now.seconds;
        EXPECT_GE(got, uint64_t{mjd} * 86400 + 86398);
        EXPECT_EQ(got, uint64_t{mjd} * 86400 + 86398 + now.milliseconds_since_received / 1000);
    }
}

// --- PMT capture ------------------------------------------------------------

Bytes patSection(uint8_t number, uint8_t last, const std::vector<std::pair<uint16_t, uint16_t>>& programs) {
    Bytes body;
    for (auto [program, pid] : programs) {
        put16(body, program);
        put16(body, 0xE000 | pid);
    }
    return section(0x00, 0x401, 0, number, last, body);
}

Bytes pmtSection(uint16_t program, uint16_t pcr, const std::vector<Bytes>& streams) {
    Bytes body;
    put16(body, 0xE000 | pcr);
    put16(body, 0xF000);
    for (const auto& s : streams) body.insert(body.end(), s.begin(), s.end());
    return section(0x02, program, 0, 0, 0, body);
}

Bytes stream(uint8_t type, uint16_t pid, const Bytes& descriptors = {}) {
    Bytes out{type};
    put16(out, 0xE000 | pid);
    put16(out, 0xF000 | descriptors.size());
    out.insert(out.end(), descriptors.begin(), descriptors.end());
    return out;
}

TEST_F(PsiStore, PmtCaptureFindsTheProgramsOwnSectionOnASharedPid) {
    NxPsiBeginCapturePMT(&data, 0x105);
    _NXPSIPMT pmt{};
    EXPECT_EQ(NxPsiCheckPMT(&data, 0x105, &pmt), 0);
    feed(0, {patSection(0, 0, {{0, 0x10}, {0x104, 0x200}, {0x105, 0x200}})});
    EXPECT_EQ(NxPsiCheckPMT(&data, 0x105, &pmt), 0); // PMT PID known now
    feed(0x200, {pmtSection(0x104, 0x300, {stream(3, 0x301)}),
                 pmtSection(0x105, 0x400,
                            {stream(2, 0x401), stream(4, 0x402), stream(6, 0x403, {0x6A, 1, 0}),
                             stream(6, 0x404, {0x0A, 4, 'd', 'e', 'u', 0, 0x56, 5, 'd', 'e', 'u', 0x09, 0x00}),
                             stream(3, 0x405)})});
    ASSERT_EQ(NxPsiCheckPMT(&data, 0x105, &pmt), 1);
    EXPECT_EQ(pmt.pmt_pid, 0x200u);
    EXPECT_EQ(pmt.pcr_pid, 0x400u);
    EXPECT_EQ(pmt.video_pid, 0x401u);
    EXPECT_EQ(pmt.audio_pid, 0x402u);
    EXPECT_EQ(pmt.ac3_pid, 0x403u);
    EXPECT_EQ(pmt.teletext_pid, 0x404u);
    NxPsiCancelCapturePMT(&data);
}

TEST_F(PsiStore, OtherPidsAreIgnoredWhileAPmtIsCaptured) {
    NxPsiBeginCapturePMT(&data, 0x104);
    feed(0, {patSection(0, 0, {{0x104, 0x200}})});
    _NXPSIPMT pmt{};
    ASSERT_EQ(NxPsiCheckPMT(&data, 0x104, &pmt), 0);
    feed(18, {eitSection(0x4E, ids, 0, 0, 0, {event(1, kMjd, 0, 86399, shortEvent("Hidden", ""))})});
    _NXPSIEITEVENT e{};
    EXPECT_EQ(NxPsiGetEitCurrent(&data, ids.serviceId, ids.transportStreamId, ids.originalNetworkId, kMjd, 5, &e), 0);
    NxPsiCancelCapturePMT(&data);
    feed(18, {eitSection(0x4E, ids, 0, 0, 0, {event(1, kMjd, 0, 86399, shortEvent("Seen", ""))})});
    EXPECT_EQ(NxPsiGetEitCurrent(&data, ids.serviceId, ids.transportStreamId, ids.originalNetworkId, kMjd, 5, &e), 1);
}

TEST_F(PsiStore, PatOfThirtyTwoSectionsCompletes) {
    NxPsiBeginCapturePMT(&data, 31);
    std::vector<Bytes> sections;
    for (uint8_t n = 0; n < 32; ++n) sections.push_back(patSection(n, 31, {{uint16_t(n + 1), uint16_t(0x100 + n)}}));
    _NXPSIPMT pmt{};
    feed(0, {sections.begin(), sections.end() - 1});
    EXPECT_EQ(NxPsiCheckPMT(&data, 31, &pmt), 0);
    feed(0, {sections.back()});
    EXPECT_EQ(NxPsiCheckPMT(&data, 31, &pmt), 0);
    feed(0x11E, {pmtSection(31, 0x500, {stream(1, 0x501)})});
    ASSERT_EQ(NxPsiCheckPMT(&data, 31, &pmt), 1);
    EXPECT_EQ(pmt.pmt_pid, 0x11Eu);
    EXPECT_EQ(pmt.video_pid, 0x501u);
}

// --- SDT capture ------------------------------------------------------------

Bytes sdtService(uint16_t id, uint8_t type, const Bytes& name) {
    Bytes descriptor{0x48, static_cast<uint8_t>(3 + name.size()), type, 0, static_cast<uint8_t>(name.size())};
    descriptor.insert(descriptor.end(), name.begin(), name.end());
    Bytes out;
    put16(out, id);
    out.push_back(0xFC);
    put16(out, 0x8000 | descriptor.size());
    out.insert(out.end(), descriptor.begin(), descriptor.end());
    return out;
}

Bytes sdtSection(const std::vector<Bytes>& services) {
    Bytes body;
    put16(body, 0x3001);
    body.push_back(0xFF);
    for (const auto& s : services) body.insert(body.end(), s.begin(), s.end());
    return section(0x42, 0x401, 0, 0, 0, body);
}

TEST_F(PsiStore, SdtListsTheTvServicesOfThePatAsPlainText) {
    NxPsiBeginCaptureSDT(&data);
    static _NXPSISDT sdt{};
    EXPECT_EQ(NxPsiCheckSDT(&data, &sdt), 0);
    feed(0, {patSection(0, 0, {{0x103, 0x30}, {0x101, 0x10}, {0x102, 0x20}, {0x104, 0x40}})});
    EXPECT_EQ(NxPsiCheckSDT(&data, &sdt), 0);
    feed(17, {sdtSection({sdtService(0x101, 1, {'O', 'n', 'e'}), sdtService(0x102, 2, {'R', 'a', 'd', 'i', 'o'}),
                          sdtService(0x103, 1, {0x10, 0x00, 0x02, 'T', 'h', 'r', 'e', 'e'}),
                          sdtService(0x104, 1, {0x10, 0x00})})});
    ASSERT_EQ(NxPsiCheckSDT(&data, &sdt), 1);
    ASSERT_EQ(sdt.count, 3u); // the radio service is left out
    EXPECT_EQ(sdt.services[0].service_id, 0x103u);
    EXPECT_STREQ(sdt.services[0].service_name, "Three");
    EXPECT_EQ(sdt.services[0].transport_stream_id, 0x401u);
    EXPECT_EQ(sdt.services[0].original_network_id, 0x3001u);
    EXPECT_EQ(sdt.services[1].service_id, 0x101u);
    EXPECT_STREQ(sdt.services[1].service_name, "One");
    // A selector longer than the name leaves an empty name, not a read past it.
    EXPECT_EQ(sdt.services[2].service_id, 0x104u);
    EXPECT_STREQ(sdt.services[2].service_name, "");
    NxPsiCancelCaptureSDT(&data);
}

// --- dates and the null record ----------------------------------------------

TEST(PsiDates, AnnexCConversions) {
    EXPECT_EQ(NxPsiTest(), 1);
    uint32_t year, month, day;
    NxPsiMjdToDate(45218, &year, &month, &day); // the worked example: 6 September 1982
    EXPECT_EQ(year * 10000 + month * 100 + day, 19820906u);
    NxPsiMjdToDate(45218, nullptr, nullptr, nullptr);
    EXPECT_EQ(NxPsiDateToMjd(1982, 9, 6), 45218u);
    EXPECT_EQ(NxPsiDateToMjd(2024, 3, 29), 60398u);
    EXPECT_EQ(NxPsiDateToMjd(2100, 1, 1), NxPsiDateToMjd(2097, 1, 1));
    uint32_t hour, minute, second;
    NxPsiSsmToTime(86399, &hour, &minute, &second);
    EXPECT_EQ(hour * 10000 + minute * 100 + second, 235959u);
    EXPECT_EQ(NxPsiTimeToSsm(25, 61, 62), 3600u + 60 + 2);
}

TEST(PsiNullRecord, EveryFunctionReturnsAtOnce) {
    uint8_t packet[188] = {0x47};
    _NXPSIEITEVENT e{};
    _NXPSITDT tdt{};
    _NXPSIPMT pmt{};
    static _NXPSISDT sdt{};
    EXPECT_EQ(NxPsiStart(nullptr), 0);
    NxPsiStop(nullptr);
    NxPsiReset(nullptr);
    NxPsiProcessTsPacket(nullptr, packet);
    EXPECT_EQ(NxPsiLockSchedule(nullptr, 1, 1, 1), 0);
    EXPECT_EQ(NxPsiGetSchedule(nullptr, 0, &e), 0);
    NxPsiUnlockSchedule(nullptr);
    EXPECT_EQ(NxPsiGetEitCurrent(nullptr, 1, 1, 1, 1, 1, &e), 0);
    EXPECT_EQ(NxPsiGetEitNext(nullptr, 1, 1, 1, 1, 1, &e), 0);
    NxPsiGetTDT(nullptr, &tdt);
    NxPsiBeginCaptureSDT(nullptr);
    NxPsiCancelCaptureSDT(nullptr);
    EXPECT_EQ(NxPsiCheckSDT(nullptr, &sdt), 0);
    NxPsiBeginCapturePMT(nullptr, 1);
    NxPsiCancelCapturePMT(nullptr);
    EXPECT_EQ(NxPsiCheckPMT(nullptr, 1, &pmt), 0);
}

} // namespace
