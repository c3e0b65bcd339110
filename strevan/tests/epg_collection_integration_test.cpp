// The stream source's guide on a generated multiplex with a seven-day
// schedule, tuned service by service, against libdvbpsi's decoding of the
// same EIT packets and against Epgorn fed the same file.
#include "strevan/stream_source.h"
#include "stream_fixture.h"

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

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

namespace telvana::strevan {
namespace {

using testing::FakeDevice;
using testing::ServiceOn;
using testing::TerrestrialTransponder;
namespace fs = std::filesystem;

// One event as the reference decoder sees it: start in UTC seconds, duration in seconds, texts as
// raw broadcast bytes, and extended texts joined in descriptor order with extendedParts counting
// how many extended descriptors were decoded.
struct Event {
    uint16_t id = 0;
    int64_t start = 0; // UTC seconds since 1970
    uint32_t duration = 0;
    std::string name;
    std::string text;
    std::string extended;
    size_t extendedParts = 0;
};

using Service = std::tuple<uint16_t, uint16_t, uint16_t>;
// Sub-tables by table_id, as libdvbpsi completes them (the last version wins).
using Reference = std::map<Service, std::map<uint8_t, std::vector<Event>>>;

// Turns a 24-bit BCD hh:mm:ss into seconds, one nibble per digit with the tens of hours worth
// 36000; for example 0x013045 gives 3600 + 1800 + 40 + 5 = 5445.
uint32_t FromBcd(uint32_t v) {
    return ((v >> 20) & 0xF) * 36000 + ((v >> 16) & 0xF) * 3600 + ((v >> 12) & 0xF) * 600 + ((v >> 8) & 0xF) * 60 +
           ((v >> 4) & 0xF) * 10 + (v & 0xF);
}

// Called by libdvbpsi once per completed EIT sub-table; the table is handed over to this callback,
// so it is deleted here after its events are copied out.
void OnEit(void* data, dvbpsi_eit_t* eit) {
    auto& reference = *static_cast<Reference*>(data);
    std::vector<Event> events;
    for (auto* e = eit->p_first_event; e; e = e->p_next) {
        Event event;
        event.id = e->i_event_id;
        // The top 16 bits are the Modified Julian Date and 40587 is the MJD of 1 January 1970, so
        // MJD 60398 gives 19811 * 86400 = 1711670400, to which the BCD time of day is added.
        event.start = (static_cast<int64_t>(e->i_start_time >> 24) - 40587) * 86400 +
                      FromBcd(static_cast<uint32_t>(e->i_start_time & 0xFFFFFF));
        event.duration = FromBcd(e->i_duration);
        bool haveShort = false;
        for (auto* d = e->p_first_descriptor; d; d = d->p_next) {
            // Only the first short event descriptor that decodes sets name and text; every
            // extended event descriptor that decodes is appended and counted.
            if (d->i_tag == 0x4D && !haveShort) {
                if (auto* s = dvbpsi_DecodeShortEventDr(d)) {
                    event.name.assign(s->i_event_name, s->i_event_name + s->i_event_name_length);
                    event.text.assign(s->i_text, s->i_text + s->i_text_length);
                    haveShort = true;
                }
            } else if (d->i_tag == 0x4E) {
                if (auto* x = dvbpsi_DecodeExtendedEventDr(d)) {
                    event.extended.append(x->i_text, x->i_text + x->i_text_length);
                    ++event.extendedParts;
                }
            }
        }
        events.push_back(event);
    }
    // Keyed by the table extension (the service id), transport stream id and network id; assigning
    // replaces whatever an earlier version of the same table id stored.
    reference[{eit->i_extension, eit->i_ts_id, eit->i_network_id}][eit->i_table_id] = events;
    dvbpsi_eit_delete(eit);
}

// The demux reports each new (table id, extension) pair; only the EIT table ids 0x4E to 0x6F get
// an EIT decoder, everything else is left undecoded.
void OnNewSubtable(dvbpsi_t* handle, uint8_t tableId, uint16_t extension, void* data) {
    if (tableId >= 0x4E && tableId <= 0x6F) dvbpsi_eit_attach(handle, tableId, extension, OnEit, data);
}

// Only packets on PID 18, the EIT PID, are pushed, with the 13-bit PID taken from bytes 1 and 2; a
// trailing partial packet is never read.
Reference DecodeWithLibdvbpsi(const std::vector<uint8_t>& file) {
    Reference reference;
    dvbpsi_t* handle = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
    dvbpsi_AttachDemux(handle, OnNewSubtable, &reference);
    for (size_t at = 0; at + 188 <= file.size(); at += 188)
        if (((file[at + 1] & 0x1F) << 8 | file[at + 2]) == 18) dvbpsi_packet_push(handle, const_cast<uint8_t*>(&file[at]));
    // The demux is detached before the handle is deleted so its sub-table decoders go first.
    dvbpsi_DetachDemux(handle);
    dvbpsi_delete(handle);
    return reference;
}

// Texts in the records are a length byte followed by that many characters.
std::string Field(const uint8_t* bytes) { return std::string(reinterpret_cast<const char*>(bytes + 1), bytes[0]); }

// timegm reads the fields as UTC whatever TZ says, and seconds stay zero, so the result is always
// a whole minute.
int64_t StartOf(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute) {
    std::tm t{};
    t.tm_year = static_cast<int>(year) - 1900;
    t.tm_mon = static_cast<int>(month) - 1;
    t.tm_mday = static_cast<int>(day);
    t.tm_hour = static_cast<int>(hour);
    t.tm_min = static_cast<int>(minute);
    return static_cast<int64_t>(::timegm(&t));
}

// The running event and the one visited after it, over every table in order.
const Event* RunningIn(const std::map<uint8_t, std::vector<Event>>& tables, int64_t when, const Event** next) {
    const Event* running = nullptr;
    *next = nullptr;
    // The map visits table ids in ascending order, so 0x4E comes before the schedule tables; the
    // first event containing when is taken, and the loop stops at the very next element, which may
    // sit in a later table, while a running event that is the last one leaves next null.
    for (const auto& [tableId, events] : tables)
        for (const auto& e : events) {
            if (running) {
                *next = &e;
                return running;
            }
            // Half-open: an event that ends exactly at when no longer runs.
            if (e.start <= when && when < e.start + e.duration) running = &e;
        }
    return running;
}

// Generates a recording, decodes it both with libdvbpsi and Epgorn, then makes every service of
// multiplex 0x0401/0x3001 that has EIT data a favourite of a stream source on a fake tuner and
// tunes the first one.
class GuideOfAGeneratedMultiplex : public ::testing::Test {
protected:
    void SetUp() override {
        // The caller's TZ is kept so TearDown can put it back, or unset it if there was none.
        if (const char* zone = std::getenv("TZ")) savedZone_ = zone;
        ::setenv("TZ", "UTC", 1); // the references count in UTC
        ::tzset();
        std::string log;
        const auto path = testsupport::generatedTransport("--duration 12", &log);
        // An empty path means generation failed; the generator's log is printed with the failure.
        ASSERT_FALSE(path.empty()) << log;
        file_ = testsupport::readFileBytes(path);
        reference_ = DecodeWithLibdvbpsi(file_);
        // The schedule comparisons below need at least four services with EIT data.
        ASSERT_GE(reference_.size(), 4u);
        ASSERT_EQ(NxPsiStart(&epgorn_), 1);
        // Epgorn receives every packet of the file, not only PID 18, and filters for itself.
        for (size_t at = 0; at + 188 <= file_.size(); at += 188) NxPsiProcessTsPacket(&epgorn_, &file_[at]);

        source_ = std::make_unique<CNxStreamSource>(clock_);
        folder_ = fs::path(::testing::TempDir()) / ("epg_integration_" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        source_->SetHomeFolder(folder_.string());
        source_->FileInputDevice()->SetFolder(folder_.string());
        // The guide reads its wall clock from now_, so each test chooses the moment the lookups
        // are made.
        source_->Epg().SetWallClock([this] { return now_; });
        auto fake = std::make_unique<FakeDevice>(kDeviceKindTunerCard, 'T');
        // The raw pointer is taken before ownership moves into the source, so the test can still
        // change what the device delivers.
        device_ = fake.get();
        ASSERT_EQ(source_->SetDeviceForKind(kDeviceKindTunerCard, std::move(fake)), 1);
        device_->lockingFrequencies = {506000};
        // The channel lists are set up only after Connect, which loads the channel files.
        source_->Explore();
        int count = 0, current = 0;
        source_->GetServerInfo(&count, &current);
        ASSERT_EQ(source_->Connect(0), 1);

        const TRANSPONDER_DESCR mux = TerrestrialTransponder(506000, 0x0401, 0x3001);
        source_->AddTransponder(mux);
        // A full table of kServices empty slots; index advances only for services of this
        // multiplex, so they fill the first slots in map order.
        std::vector<SERVICE_DESCR> favourites(CServiceDatabase::kServices, CServiceDatabase::EmptyService());
        size_t index = 0;
        for (const auto& [service, tables] : reference_) {
            const auto [sid, tsid, onid] = service;
            // Services of other multiplexes appear through the other-network tables and are
            // skipped.
            if (tsid != 0x0401 || onid != 0x3001) continue; // the guide of this multiplex's services
            favourites[index] = ServiceOn(mux, sid, ("Service " + std::to_string(sid)).c_str());
            source_->AddService(favourites[index]);
            services_.push_back(service);
            ++index;
        }
        ASSERT_EQ(source_->SetFavChannelList(0, favourites.data()), 1);
        // The first tune receives the whole recording; later tunes only need
        // packets to count as received.
        device_->startBuffer = file_;
        // After this, each tune delivers just four packets, enough to count as received while the
        // guide keeps what the first tune collected.
        ASSERT_EQ(source_->Tune(0, 0), 1);
        device_->startBuffer.assign(file_.begin(), file_.begin() + 188 * 4);
    }
    // The source is released before its folder is removed; Epgorn is stopped and TZ restored last.
    void TearDown() override {
        source_.reset();
        fs::remove_all(folder_);
        NxPsiStop(&epgorn_);
        if (savedZone_.empty()) ::unsetenv("TZ");
        else ::setenv("TZ", savedZone_.c_str(), 1);
        ::tzset();
    }

    std::vector<uint8_t> file_;
    Reference reference_;
    _NXPSIDATA epgorn_{};
    sys::ManualClock clock_;
    std::unique_ptr<CNxStreamSource> source_;
    FakeDevice* device_ = nullptr;
    fs::path folder_;
    std::vector<Service> services_;
    // Read by the guide's wall-clock callback set in SetUp.
    int64_t now_ = 0;
    std::string savedZone_;
};

// For each favourite in turn, the schedule list must match the schedule-table events (0x50 and up)
// that libdvbpsi decoded, in table and section order.
TEST_F(GuideOfAGeneratedMultiplex, ScheduleOfEveryServiceAsLibdvbpsiDecodesIt) {
    now_ = StartOf(2024, 3, 29, 18, 0); // the recording's broadcast start
    size_t compared = 0;
    for (size_t index = 0; index < services_.size(); ++index) {
        const auto [sid, tsid, onid] = services_[index];
        SCOPED_TRACE("service " + std::to_string(sid));
        ASSERT_EQ(source_->Tune(0, static_cast<int>(index)), 1);
        std::vector<Event> expected;
        for (const auto& [tableId, events] : reference_.at(services_[index]))
            if (tableId >= 0x50)
                for (const Event& e : events)
                    if (expected.size() < 256 && e.start + e.duration / 60 * 60 >= now_) expected.push_back(e);
        _EPG_SCHEDULE_ENTRY* list = nullptr;
        const int count = source_->GetEventList(&list);
        ASSERT_EQ(count, static_cast<int>(expected.size()));
        // A service with no schedule left is not counted as compared.
        if (count == 0) continue;
        for (int i = 0; i < count; ++i) {
            const _EPG_SCHEDULE_ENTRY& ours = list[i];
            const Event& e = expected[static_cast<size_t>(i)];
            ASSERT_EQ(ours.event_id, e.id) << i;
            // Entries carry minutes only, so the reference start is rounded down, e.g. 72030 to
            // 72000.
            EXPECT_EQ(StartOf(ours.year, ours.month, ours.day, ours.hour, ours.minute), e.start - e.start % 60) << i;
            EXPECT_EQ(ours.duration, e.duration) << i;
            EXPECT_EQ(Field(ours.event_name), e.name) << i;
            EXPECT_EQ(Field(ours.short_text), e.text) << i;
            EXPECT_EQ(ours.service_id, sid);
            EXPECT_EQ(Field(ours.service_name), "Service " + std::to_string(sid));
            // Extended data is fetched only for the first 24 entries and for events whose extended
            // descriptors fit in the 16 texts an entry holds.
            if (i < 24 && e.extendedParts <= 16) {
                auto extended = std::make_unique<_EXTENDED_EVENT_ENTRY>();
                extended->service_id = sid;
                extended->transport_stream_id = tsid;
                extended->original_network_id = onid;
                extended->event_id = e.id;
                ASSERT_EQ(source_->GetEventData(extended.get()), 1);
                std::string joined;
                for (uint32_t part = 0; part < extended->extended_text_count; ++part)
                    joined += Field(extended->extended_text[part]);
                EXPECT_EQ(extended->extended_text_count, e.extendedParts) << i;
                EXPECT_EQ(joined, e.extended) << i;
            }
        }
        ++compared;
    }
    // Services that had nothing listed do not count toward the four.
    EXPECT_GE(compared, 4u);
}

// At the start and middle of every event of every table, and at 00:01 UTC after any event crossing
// midnight, the source's present and following must agree with the libdvbpsi reference and with
// Epgorn.
TEST_F(GuideOfAGeneratedMultiplex, NowAndNextThroughTheWeekAsEpgornAndLibdvbpsiAnswer) {
    size_t crossings = 0, checks = 0;
    for (size_t index = 0; index < services_.size(); ++index) {
        const Service& service = services_[index];
        const auto [sid, tsid, onid] = service;
        SCOPED_TRACE("service " + std::to_string(sid));
        ASSERT_EQ(source_->Tune(0, static_cast<int>(index)), 1);
        const auto& tables = reference_.at(service);
        for (const auto& [tableId, events] : tables) {
            for (const Event& e : events) {
                std::vector<int64_t> moments{e.start, e.start + e.duration / 2};
                // The next UTC midnight after the start: a start at 84600 (23:30) lasting 3600 s
                // ends at 88200, past 86400, so 86460 is also checked.
                const int64_t midnight = (e.start / 86400 + 1) * 86400;
                if (e.start + e.duration > midnight) {
                    ++crossings;
                    moments.push_back(midnight + 60); // 00:01 the next day
                }
                for (const int64_t when : moments) {
                    now_ = when;
                    const Event* next = nullptr;
                    const Event* running = RunningIn(tables, when, &next);
                    ASSERT_NE(running, nullptr);
                    // The inverse of the conversion in OnEit, giving Epgorn the MJD and seconds of
                    // day it takes.
                    const uint32_t mjd = static_cast<uint32_t>(when / 86400 + 40587);
                    const uint32_t seconds = static_cast<uint32_t>(when % 86400);
                    _NXPSIEITEVENT current{}, following{};
                    ASSERT_EQ(NxPsiGetEitCurrent(&epgorn_, sid, tsid, onid, mjd, seconds, &current), 1);
                    // Epgorn's answer about a following event is only compared with the source's
                    // found bit below.
                    const int haveNext = NxPsiGetEitNext(&epgorn_, sid, tsid, onid, mjd, seconds, &following);

                    _PRESENT_FOLLOWING_INFO info{};
                    ASSERT_EQ(source_->GetCurrentNext(&info), 1) << when;
                    EXPECT_EQ(source_->GetCurrentEventId(), running->id) << when;
                    EXPECT_EQ(source_->GetCurrentEventId(), current.event_id) << when;
                    EXPECT_EQ(Field(info.present_name), running->name);
                    EXPECT_EQ(StartOf(info.present_start[0], info.present_start[1], info.present_start[2],
                                      info.present_start[3], info.present_start[4]),
                              running->start - running->start % 60);
                    EXPECT_EQ(info.present_duration, running->duration);
                    // Bit 2 of found marks a following event, which the reference has only when an
                    // event comes after the running one and its id is not zero.
                    ASSERT_EQ((info.found & 2) != 0, next != nullptr && next->id != 0) << when;
                    EXPECT_EQ(haveNext, (info.found & 2) ? 1 : 0) << when;
                    if (info.found & 2) {
                        EXPECT_EQ(Field(info.following_name), next->name);
                        EXPECT_EQ(Field(info.following_name),
                                  std::string(reinterpret_cast<const char*>(following.name), following.name_length));
                    }
                    ++checks;
                }
            }
        }
    }
    EXPECT_GT(crossings, 0u) << "the guide has no event across midnight";
    // Guards against the loops silently checking almost nothing.
    EXPECT_GT(checks, 100u);
}

} // namespace
} // namespace telvana::strevan
