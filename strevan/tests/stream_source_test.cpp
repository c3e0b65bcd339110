// The stream source's packet path, queue flags, tuning and scan, driven
// through a scriptable receiver and a hand-moved clock.
#include "strevan/stream_source.h"
#include "stream_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include <unistd.h>

namespace telvana::strevan {
namespace {

using namespace std::chrono_literals;
using namespace testing;
namespace fs = std::filesystem;

class StreamSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        source = std::make_unique<CNxStreamSource>(clock);
        folder = fs::path(::testing::TempDir()) / ("stream_source_" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        Prepare(*source);
    }
    // Channel files and recordings go to this test's own folder.
    void Prepare(CNxStreamSource& s) {
        s.SetHomeFolder(folder.string());
        s.FileInputDevice()->SetFolder(folder.string());
        recorder.Attach(s);
    }
    void TearDown() override {
        source.reset();
        fs::remove_all(folder);
    }

    FakeDevice& Install(int kind, char letter) {
        auto fake = std::make_unique<FakeDevice>(kind, letter);
        device = fake.get();
        EXPECT_EQ(source->SetDeviceForKind(kind, std::move(fake)), 1);
        return *device;
    }

    void ConnectFirst() {
        source->Explore();
        int count = 0, current = 0;
        source->GetServerInfo(&count, &current);
        ASSERT_GE(count, 1);
        ASSERT_EQ(source->Connect(0), 1);
        recorder.codes.clear();
    }

    // Favourites list 0 holds the services in order.
    void SetChannels(const std::vector<std::pair<TRANSPONDER_DESCR, SERVICE_DESCR>>& channels) {
        std::vector<SERVICE_DESCR> list(CServiceDatabase::kServices, CServiceDatabase::EmptyService());
        for (size_t i = 0; i < channels.size(); ++i) {
            source->AddTransponder(channels[i].first);
            list[i] = channels[i].second;
        }
        ASSERT_EQ(source->SetFavChannelList(0, list.data()), 1);
    }

    // Packets of PID 0 with the given continuity counters.
    static Bytes PatPackets(std::initializer_list<int> counters) {
        Bytes buffer;
        for (int cc : counters) AppendPacket(buffer, NumberedPacket(0x0000, 0, static_cast<uint8_t>(cc)));
        return buffer;
    }

    sys::ManualClock clock;
    std::unique_ptr<CNxStreamSource> source;
    StateRecorder recorder;
    FakeDevice* device = nullptr;
    fs::path folder;
};

const TRANSPONDER_DESCR kMuxA = TerrestrialTransponder(474000, 0x0401);
const TRANSPONDER_DESCR kMuxB = TerrestrialTransponder(482000, 0x0402);

// --- packet entry and analyzer -------------------------------------------

TEST_F(StreamSourceTest, PacketEntryHandsOnWholePacketsOnly) {
    struct Case {
        unsigned long bytes;
        int packets;
    };
    // 1000 bytes hold five whole packets (940 bytes) plus 60 left over, and 476 bytes hold two
    // (376) plus 100, so only whole 188-byte packets are counted and the remainder is dropped; 187
    // bytes count as nothing.
    for (const Case& c : {Case{1000, 5}, Case{188, 1}, Case{476, 2}, Case{187, 0}}) {
        SCOPED_TRACE(c.bytes);
        recorder.packetCounts.clear();
        const uint32_t before = source->PacketsReceived();
        Bytes buffer(c.bytes, 0);
        // A 0x47 sync byte starts every 188-byte step. For 1000 bytes that is offsets 0 to 940, so
        // the last sync byte opens a packet that never completes.
        for (size_t offset = 0; offset < buffer.size(); offset += 188) buffer[offset] = 0x47;
        source->TsDataHandler(buffer.data(), c.bytes);
        EXPECT_EQ(source->PacketsReceived() - before, static_cast<uint32_t>(c.packets));
        if (c.packets > 0) {
            // The recorder gets one packet count per handler call that held whole packets, and no
            // entry at all when none did.
            EXPECT_EQ(recorder.packetCounts, std::vector<int>{c.packets});
        } else {
            EXPECT_TRUE(recorder.packetCounts.empty());
        }
    }
}

// The third packet is cut to 100 bytes. Had it been analyzed, its counter 9 after 1 would count as
// discontinuities and leave lastContinuity at 9.
TEST_F(StreamSourceTest, TrailingPartialPacketNeverReachesTheAnalyzer) {
    source->GetServiceInfo(); // arms PID 0
    Bytes buffer = PatPackets({0, 1});
    const Bytes partial = PatPackets({9});
    buffer.insert(buffer.end(), partial.begin(), partial.begin() + 100);
    source->TsDataHandler(buffer.data(), buffer.size());
    const auto slots = source->AnalyzerSnapshot();
    const auto pat = std::find_if(slots.begin(), slots.end(), [](const auto& s) { return s.pid == 0; });
    ASSERT_NE(pat, slots.end());
    EXPECT_EQ(pat->inOrder, 2u);
    EXPECT_EQ(pat->discontinuities, 0u);
    EXPECT_EQ(pat->lastContinuity, 1);
}

TEST_F(StreamSourceTest, ContinuityCounterArithmetic) {
    struct Case {
        const char* name;
        std::initializer_list<int> counters;
        uint32_t inOrder;
        uint32_t discontinuities;
    };
    // The cases imply these rules. The first packet of an armed PID counts in order. A counter one
    // above the last (mod 16) adds to inOrder, and a repeat adds nothing. Any other step adds (cc
    // - last) mod 16 to discontinuities: 2→5 adds 3, 3→2 adds 15, 14→2 adds 4.
    const Case cases[] = {
        {"gap of three", {0, 1, 2, 5}, 3, 3},
        {"repeated packet", {0, 0}, 1, 0},
        {"wrap 15 to 0", {14, 15, 0, 1}, 4, 0},
        {"backwards step counts modulo 16", {3, 2}, 1, 15},
        {"gap across the wrap", {14, 2}, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        source->GetServiceInfo(); // empties the slots and arms PID 0
        const Bytes buffer = PatPackets(c.counters);
        // TsDataHandler takes a non-const pointer, so the const buffer has to be cast.
        source->TsDataHandler(const_cast<uint8_t*>(buffer.data()), buffer.size());
        const auto slots = source->AnalyzerSnapshot();
        const auto pat = std::find_if(slots.begin(), slots.end(), [](const auto& s) { return s.pid == 0; });
        ASSERT_NE(pat, slots.end());
        EXPECT_EQ(pat->inOrder, c.inOrder);
        EXPECT_EQ(pat->discontinuities, c.discontinuities);
    }
}

TEST_F(StreamSourceTest, AnalyzerRestartsItsCountsEvery10000InOrderPackets) {
    // Without a gap, 10001 in-order packets close the window at 10000 and leave 1. With the gap,
    // packet 0 counts in order, 5 adds five discontinuities, and 10000 in-order packets follow.
    // That makes 10001 in order again, so the window still closes one packet before the end.
    for (bool withGap : {false, true}) {
        SCOPED_TRACE(withGap);
        source->GetServiceInfo();
        Bytes buffer;
        int cc = 0;
        if (withGap) {
            AppendPacket(buffer, NumberedPacket(0, 0, 0));
            cc = 5; // 0 -> 5: five discontinuities, not in order
        }
        // The window closes at 10000 in-order packets; one more follows.
        for (int i = 0; i < 10001; ++i)
            AppendPacket(buffer, NumberedPacket(0, 0, static_cast<uint8_t>((cc + i) & 15)));
        source->TsDataHandler(buffer.data(), buffer.size());
        const auto slots = source->AnalyzerSnapshot();
        const auto pat = std::find_if(slots.begin(), slots.end(), [](const auto& s) { return s.pid == 0; });
        ASSERT_NE(pat, slots.end());
        // The gap's discontinuities were cleared with the window.
        EXPECT_EQ(pat->inOrder, 1u);
        EXPECT_EQ(pat->discontinuities, 0u);
    }
}

TEST_F(StreamSourceTest, ServiceInfoRightAfterConstruction) {
    const _SERVICE_INFO* info = source->GetServiceInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->pat_pid, 0);
    // Treats the fields from pmt_pid through reserved_pid2 as consecutive uint16_t members and
    // checks each one.
    const uint16_t* pids = &info->pmt_pid;
    for (const uint16_t* pid = pids; pid <= &info->reserved_pid2; ++pid) EXPECT_EQ(*pid, kNoPid);
    for (uint16_t pid : info->video_pid) EXPECT_EQ(pid, kNoPid);
    for (uint16_t pid : info->audio_pid) EXPECT_EQ(pid, kNoPid);
    for (uint16_t pid : info->subtitle_pid) EXPECT_EQ(pid, kNoPid);
    EXPECT_EQ(info->teletext_pid, kNoPid);
    EXPECT_EQ(info->pcr_pid, kNoPid);
    EXPECT_EQ(info->ac3_pid, kNoPid);
    const auto slots = source->AnalyzerSnapshot();
    for (size_t slot = 0; slot < slots.size(); ++slot) {
        // Only slot 7 is armed, with PID 0, before any service is known. A lastContinuity of 0xFF
        // marks a slot that has seen no packet yet.
        EXPECT_EQ(slots[slot].pid, slot == 7 ? 0 : kNoPid) << slot;
        EXPECT_EQ(slots[slot].inOrder, 0u);
        EXPECT_EQ(slots[slot].lastContinuity, 0xFF);
    }
}

// --- queue flags and Timer100ms ------------------------------------------

TEST_F(StreamSourceTest, QueueFlagsAreActedOnByTheNextTimer) {
    Install(kDeviceKindFileInput, 'T');
    ConnectFirst();
    struct Case {
        int code;
        bool pidFilterWorks;
        size_t pidCalls;
        std::vector<int> states;
        int timerResult;
    };
    // Codes 4 and 0 do nothing on the tick. A PID-list change passes the list to the receiver
    // once, and the tick returns the receiver's result. Service-info-ready turns into one state
    // code.
    const Case cases[] = {
        {4, true, 0, {}, 1},
        {0, true, 0, {}, 1},
        {kNotifyPidListChanged, true, 1, {}, 1},
        {kNotifyPidListChanged, false, 1, {}, 0},
        {kNotifyServiceInfoReady, true, 0, {kStateServiceInfoReady}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        device->log.clear();
        recorder.codes.clear();
        device->pidFilterResult = c.pidFilterWorks;
        // Queueing only sets a flag. Nothing reaches the receiver or the recorder until the next
        // Timer100ms.
        source->PSIQueueFilterNotification(c.code);
        EXPECT_EQ(source->Timer100ms(), c.timerResult);
        EXPECT_EQ(device->Count("pids"), c.pidCalls);
        EXPECT_EQ(recorder.codes, c.states);
        // A flag is acted on once.
        device->log.clear();
        recorder.codes.clear();
        EXPECT_EQ(source->Timer100ms(), 1);
        EXPECT_EQ(device->Count("pids"), 0u);
        EXPECT_TRUE(recorder.codes.empty());
    }
}

TEST_F(StreamSourceTest, PidListChangeWithoutReceiverFailsTheTimer) {
    // With no receiver installed there is nowhere to send the PID list, so the tick returns 0.
    source->PSIQueueFilterNotification(kNotifyPidListChanged);
    EXPECT_EQ(source->Timer100ms(), 0);
}

// --- tuning ----------------------------------------------------------------

TEST_F(StreamSourceTest, TuneWhileUnconnectedReturnsThePreviousResultAndChangesNothing) {
    // Before any connect, Tune returns 0 and no list is current.
    EXPECT_EQ(source->Tune(0, 0), 0);
    EXPECT_EQ(source->CurrentList(), -1);

    Install(kDeviceKindFileInput, 'T');
    ConnectFirst();
    SetChannels({{kMuxA, ServiceOn(kMuxA, 0x101, "One")}, {kMuxB, ServiceOn(kMuxB, 0x111, "Two")}});
    // Only these frequencies lock on the fake receiver. startBuffer is what it delivers once
    // streaming starts, and the tune counts those packets.
    device->lockingFrequencies = {474000, 482000};
    device->startBuffer = PatPackets({0});
    ASSERT_EQ(source->Tune(0, 0), 1);
    ASSERT_EQ(source->Disconnect(), 1);
    device->log.clear();
    recorder.codes.clear();
    // After the earlier successful tune and the disconnect, Tune returns that earlier 1. It still
    // touches neither the receiver nor the state codes, and the list and index stay at -1.
    EXPECT_EQ(source->Tune(0, 1), 1);
    EXPECT_EQ(source->CurrentList(), -1);
    EXPECT_EQ(source->CurrentIndex(), -1);
    EXPECT_TRUE(device->log.empty());
    EXPECT_TRUE(recorder.codes.empty());
}

// Packets are counted on the common entry, so every kind of receiver can
// report a signal; a receiver that delivers nothing fails the tune.
TEST_F(StreamSourceTest, TuneSucceedsOnlyWhenPacketsArriveForEveryDeviceKind) {
    // Each iteration builds a new source, so Prepare points it at the shared folder and recorder
    // again. A fresh Install is also needed, because the previous device belonged to the discarded
    // source.
    for (int kind : {kDeviceKindUsb, kDeviceKindTunerCard, kDeviceKindFileInput}) {
        for (bool delivers : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "kind " << kind << (delivers ? " delivering" : " silent"));
            source = std::make_unique<CNxStreamSource>(clock);
            Prepare(*source);
            Install(kind, 'T');
            ConnectFirst();
            SetChannels({{kMuxA, ServiceOn(kMuxA, 0x101, "One")}});
            device->lockingFrequencies = {474000};
            if (delivers) device->startBuffer = PatPackets({0, 1, 2});
            EXPECT_EQ(source->Tune(0, 0), delivers ? 1 : 0);
            EXPECT_EQ(source->PacketsReceived(), delivers ? 3u : 0u);
        }
    }
}

TEST_F(StreamSourceTest, TuneSetsTheFrontendOnlyWhenTheTransponderChanges) {
    Install(kDeviceKindFileInput, 'T');
    ConnectFirst();
    SetChannels({{kMuxA, ServiceOn(kMuxA, 0x101, "One")},
                 {kMuxA, ServiceOn(kMuxA, 0x102, "One Plus")},
                 {kMuxB, ServiceOn(kMuxB, 0x111, "Two")}});
    device->lockingFrequencies = {474000, 482000};
    device->startBuffer = PatPackets({0});
    struct Step {
        int index;
        int frontendCalls;
        std::vector<int> states;
    };
    // Indexes 0 and 1 share mux A, so the second tune sets no frontend and reports no transponder
    // change. Index 2 moves to mux B, and repeating index 2 changes nothing.
    for (const Step& step : {Step{0, 1, {kStateTransponderChanged}}, Step{1, 0, {}},
                             Step{2, 1, {kStateTransponderChanged}}, Step{2, 0, {}}}) {
        SCOPED_TRACE(step.index);
        device->frontendCalls = 0;
        device->log.clear();
        recorder.codes.clear();
        ASSERT_EQ(source->Tune(0, step.index), 1);
        EXPECT_EQ(device->frontendCalls, step.frontendCalls);
        EXPECT_EQ(recorder.codes, step.states);
        // The stream of another transponder is stopped before the new one
        // starts; on the same transponder it goes on (start only passes the
        // PID list again).
        const auto stop = std::find(device->log.begin(), device->log.end(), "stop");
        const auto start = std::find(device->log.begin(), device->log.end(), "start");
        if (step.frontendCalls > 0) {
            EXPECT_LT(stop, start);
        } else {
            EXPECT_EQ(device->Count("stop"), 0u);
        }
        EXPECT_EQ(device->Count("start"), 1u);
    }
    EXPECT_EQ(source->GetCurrentChannelIdx(), 2);
    // The transponder's frequency in kHz reaches the frontend multiplied by 1000, with 8 MHz
    // bandwidth and automatic constellation.
    EXPECT_EQ(device->lastParameters.frequency, 482000000u);
    EXPECT_EQ(device->lastParameters.u.ofdm.bandwidth, BANDWIDTH_8_MHZ);
    EXPECT_EQ(device->lastParameters.u.ofdm.constellation, QAM_AUTO);
}

TEST_F(StreamSourceTest, TuneOutsideTheListFails) {
    Install(kDeviceKindFileInput, 'T');
    ConnectFirst();
    SetChannels({{kMuxA, ServiceOn(kMuxA, 0x101, "One")}});
    // Index 1 lies past the single entry and list 5 is out of range. Both fail before any frontend
    // call and leave the index at -1.
    EXPECT_EQ(source->Tune(0, 1), 0);
    EXPECT_EQ(source->CurrentIndex(), -1);
    EXPECT_EQ(source->Tune(5, 0), 0);
    EXPECT_EQ(device->frontendCalls, 0);
}

TEST_F(StreamSourceTest, DecodedPmtArrivesAsStateCode3WithThePids) {
    Install(kDeviceKindTunerCard, 'T');
    ConnectFirst();
    SetChannels({{kMuxA, ServiceOn(kMuxA, 0x101, "One")}});
    device->lockingFrequencies = {474000};
    // Packetize advances these continuity counters through the reference, so later sections on the
    // same PID continue the count.
    uint8_t patCc = 0, pmtCc = 0;
    Bytes stream;
    for (const Packet& p : Packetize(0x0000, PatSection(0x0401, {{0x101, 0x0100}}), patCc)) AppendPacket(stream, p);
    // Stream type 0x02 lands in video_pid, 0x03 with its ISO 639 language in audio_pid and
    // audio_language, and 0x06 carrying an AC-3 descriptor in ac3_pid.
    const std::vector<Stream> streams = {{0x02, 0x0200, {}},
                                         {0x03, 0x0201, Iso639("eng")},
                                         {0x06, 0x0202, Ac3Descriptor()}};
    for (const Packet& p : Packetize(0x0100, PmtSection(0x101, 0x0200, streams), pmtCc)) AppendPacket(stream, p);
    device->startBuffer = stream;
    ASSERT_EQ(source->Tune(0, 0), 1);
    recorder.codes.clear();
    // The PAT (new PMT PID) and the PMT arrived in the same buffer.
    ASSERT_EQ(source->Timer100ms(), 1);
    EXPECT_EQ(recorder.codes, std::vector<int>{kStateServiceInfoReady});
    const _SERVICE_INFO* info = source->GetServiceInfo();
    EXPECT_EQ(info->pmt_pid, 0x0100);
    EXPECT_EQ(info->video_pid[0], 0x0200);
    EXPECT_EQ(info->audio_pid[0], 0x0201);
    EXPECT_EQ(info->ac3_pid, 0x0202);
    EXPECT_EQ(std::string(info->audio_language[0], 3), "eng");
    // GetServiceInfo arms the analyzer with the service's PIDs.
    const auto slots = source->AnalyzerSnapshot();
    // Arming order seen here: video in slot 0, first audio in slot 1, AC-3 in slot 6 and the PMT
    // PID in slot 8, with slot 7 left for the PAT.
    EXPECT_EQ(slots[0].pid, 0x0200);
    EXPECT_EQ(slots[1].pid, 0x0201);
    EXPECT_EQ(slots[6].pid, 0x0202);
    EXPECT_EQ(slots[8].pid, 0x0100);
}

// Zapping between services of one transponder: the PMT of a service watched
// before is not waited for again, and the application is woken through the
// hook instead of waiting for its next tick. What was remembered is checked
// against the live PMT and forgotten with the transponder.
TEST_F(StreamSourceTest, AServiceOfTheSameTransponderIsReadyFromItsRememberedPmt) {
    Install(kDeviceKindTunerCard, 'T');
    ConnectFirst();
    SetChannels({{kMuxA, ServiceOn(kMuxA, 0x101, "One")},
                 {kMuxA, ServiceOn(kMuxA, 0x102, "One Plus")},
                 {kMuxB, ServiceOn(kMuxB, 0x111, "Two")}});
    device->lockingFrequencies = {474000, 482000};
    int wakes = 0;
    // The hook is a plain function pointer plus context; the captureless lambda converts to it and
    // counts wakes through the int pointer.
    source->SetWorkQueuedHook([](void* context) { ++*static_cast<int*>(context); }, &wakes);
    uint8_t patCc = 0, pmtCc = 0, plusCc = 0;
    // The PAT lists both services. The audio PID of service 0x101 is 0x0201 plus the PMT version,
    // so version 1 gives 0x0202. The counters are captured by reference, so successive buffers
    // continue each PID's count.
    const auto tables = [&](uint8_t version) {
        Bytes stream;
        for (const Packet& p : Packetize(0x0000, PatSection(0x0401, {{0x101, 0x0100}, {0x102, 0x0110}}), patCc))
            AppendPacket(stream, p);
        const std::vector<Stream> one = {{0x02, 0x0200, {}}, {0x03, static_cast<uint16_t>(0x0201 + version), {}}};
        for (const Packet& p : Packetize(0x0100, PmtSection(0x101, 0x0200, one, version), pmtCc))
            AppendPacket(stream, p);
        const std::vector<Stream> plus = {{0x02, 0x0210, {}}, {0x03, 0x0211, {}}};
        for (const Packet& p : Packetize(0x0110, PmtSection(0x102, 0x0210, plus), plusCc)) AppendPacket(stream, p);
        return stream;
    };
    // Each readiness check needs exactly one service-info-ready code on the next tick and the
    // expected first video PID.
    const auto readyWithVideo = [&](uint16_t video) {
        recorder.codes.clear();
        EXPECT_EQ(source->Timer100ms(), 1);
        EXPECT_EQ(recorder.codes, std::vector<int>{kStateServiceInfoReady});
        EXPECT_EQ(source->GetServiceInfo()->video_pid[0], video);
    };

    // First visits wait for the tables in the stream.
    device->startBuffer = tables(0);
    ASSERT_EQ(source->Tune(0, 0), 1);
    readyWithVideo(0x0200);
    ASSERT_EQ(source->Tune(0, 1), 1);
    readyWithVideo(0x0210);

    // Back to the first: no packet carries its tables this time.
    device->startBuffer.clear();
    wakes = 0;
    ASSERT_EQ(source->Tune(0, 0), 1);
    EXPECT_GT(wakes, 0) << "the application is told at once";
    readyWithVideo(0x0200);
    EXPECT_EQ(source->GetServiceInfo()->audio_pid[0], 0x0201);

    // The live PMT saying the same is no news, also when it comes before the
    // PAT (which sets its filter up again); a new version is news.
    const Bytes once = tables(0), twice = tables(0);
    const long patBytes = 188; // the PAT fits one packet
    // Dropping the first 188 bytes removes the PAT of the first copy, so its two PMTs arrive
    // before the PAT of the second.
    Bytes pmtFirst(once.begin() + patBytes, once.end());
    pmtFirst.insert(pmtFirst.end(), twice.begin(), twice.end());
    source->TsDataHandler(pmtFirst.data(), pmtFirst.size());
    recorder.codes.clear();
    EXPECT_EQ(source->Timer100ms(), 1);
    // The same PMT version again, arriving before and after the PAT, produces no state code.
    EXPECT_TRUE(recorder.codes.empty());
    // Version 1 moves the audio PID to 0x0202, which counts as news and yields a fresh ready code.
    Bytes changed = tables(1);
    source->TsDataHandler(changed.data(), changed.size());
    readyWithVideo(0x0200);
    EXPECT_EQ(source->GetServiceInfo()->audio_pid[0], 0x0202);

    // Another transponder in between: nothing is taken from before.
    device->startBuffer = PatPackets({0});
    ASSERT_EQ(source->Tune(0, 2), 1);
    ASSERT_EQ(source->Tune(0, 0), 1);
    recorder.codes.clear();
    EXPECT_EQ(source->Timer100ms(), 1);
    EXPECT_TRUE(recorder.codes.empty());
    // The hook holds a pointer to the local wakes, so it is cleared before the test returns.
    source->SetWorkQueuedHook(nullptr, nullptr);
}

TEST_F(StreamSourceTest, TunerStatusDefinesTheWholeInt) {
    Install(kDeviceKindFileInput, 'T');
    ConnectFirst();
    SetChannels({{kMuxA, ServiceOn(kMuxA, 0x101, "One")}});
    device->lockingFrequencies = {474000};
    device->startBuffer = PatPackets({0});
    ASSERT_EQ(source->Tune(0, 0), 1);
    // 0x801F must come back as 32799, with every bit of the int defined and no sign extension from
    // the high bit.
    for (uint16_t bits : {uint16_t{0x0010}, uint16_t{0x801F}}) {
        device->statusBits = bits;
        int status = -1;
        EXPECT_EQ(source->GetTunerStatus(&status), 1);
        EXPECT_EQ(status, static_cast<int>(bits));
    }
    device->lockingFrequencies.clear();
    // Value-initialized parameters tune to frequency 0. With the locking list empty, the receiver
    // reports no lock: the call fails and writes 0 over the -1.
    const dvb_frontend_parameters elsewhere{};
    device->SetFrontend(&elsewhere);
    int status = -1;
    EXPECT_EQ(source->GetTunerStatus(&status), 0);
    EXPECT_EQ(status, 0);
}

// --- satellite switch --------------------------------------------------------

TEST_F(StreamSourceTest, DiseqcAndToneSequences) {
    Install(kDeviceKindTunerCard, 'S');
    ConnectFirst();
    struct Case {
        const char* name;
        uint8_t mode;
        uint8_t repeats;
        uint16_t position;
        uint32_t frequency;
        char polarisation;
        std::vector<std::string> expected;
    };
    // Every sequence opens with lowband 1. In DiSEqC the last command byte is F0 plus 4 for
    // position B, 2 for horizontal and 1 for high band, so F7 means B, horizontal and high, and F4
    // means B, vertical and low. The first message starts E0 and each repeat E1, with repeats
    // giving the message count. Tone and voltage mode logs polarisation 1 for horizontal, the
    // position, and lowband 0 above the switch.
    const std::vector<Case> cases = {
        {"DiSEqC, low band, vertical, A", 0, 1, 0, 11000000, 'V', {"lowband 1", "diseqc E0 10 38 F0 /4"}},
        {"DiSEqC repeated, high band, horizontal, B",
         0,
         3,
         1,
         12000000,
         'H',
         {"lowband 1", "diseqc E0 10 38 F7 /4", "diseqc E1 10 38 F7 /4", "diseqc E1 10 38 F7 /4"}},
        {"tone and voltage, high band, horizontal",
         1,
         1,
         0,
         12000000,
         'H',
         {"lowband 1", "polarisation 1", "position 0", "lowband 0"}},
        {"both, low band, vertical, B",
         2,
         2,
         1,
         11000000,
         'V',
         {"lowband 1", "polarisation 0", "diseqc E0 10 38 F4 /4", "diseqc E1 10 38 F4 /4", "position 1",
          "lowband 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SAT_DESCR satellite = CServiceDatabase::DefaultSatellite();
        // In kHz, 11.7 GHz separates the low band (11000000 here) from the high band (12000000).
        satellite.switch_frequency = 11700000;
        satellite.switch_mode = c.mode;
        satellite.diseqc_repeats = c.repeats;
        satellite.position = c.position;
        TRANSPONDER_DESCR transponder = CServiceDatabase::EmptyTransponder();
        transponder.tuner_letter = 'S';
        transponder.frequency = c.frequency;
        transponder.polarisation = c.polarisation;
        device->log.clear();
        EXPECT_EQ(source->DVBSSetSwitchCriteria(&satellite, &transponder), 1);
        EXPECT_EQ(device->log, c.expected);
    }
}

// --- channel scan ------------------------------------------------------------

class ScanTest : public StreamSourceTest {
protected:
    // Initial terrestrial list in the "frequency:bandwidth" lines of the
    // channel files.
    void InitialList(std::initializer_list<uint32_t> frequencies) {
        std::string text;
        for (uint32_t f : frequencies) {
            char line[64];
            // Each line reads two zero fields, the frequency in kHz and bandwidth 8, left-aligned,
            // as in "0    :0    :474000  :8".
            std::snprintf(line, sizeof line, "%-5d:%-5d:%-8u:%1d\n", 0, 0, f, 8);
            text += line;
        }
        const fs::path file = folder / "initial.conf";
        WriteFile(file, Bytes(text.begin(), text.end()));
        source->SetInitialTransponderFile(file.string());
    }

    static SCAN_SEED_DESCR TerrestrialSeed(uint8_t options) {
        SCAN_SEED_DESCR seed{};
        seed.tuner_letter = 'T';
        seed.terrestrial_bandwidth = 8;
        seed.terrestrial_frequency = 474000;
        seed.scan_options = options;
        return seed;
    }

    // Runs timer ticks until the scan ends; each tick lets the PSI parser's
    // 20 s PAT time-out end a transponder that sent nothing.
    void RunScan() {
        // The 100-tick cap makes a scan that never ends fail the assertion instead of looping
        // forever.
        for (int tick = 0; tick < 100 && source->ScanRunning(); ++tick) {
            source->Timer100ms();
            // 21 s is past the 20 s PAT time-out, so every tick can end a silent transponder.
            clock.advance(21s);
        }
        ASSERT_FALSE(source->ScanRunning());
    }

    std::vector<uint32_t> TableFrequencies() {
        int count = 0;
        const TRANSPONDER_DESCR* table = source->GetTransponderList(&count);
        std::vector<uint32_t> frequencies;
        // Stops at kTransponders or at the first entry whose frequency is 0; the count written by
        // GetTransponderList is not used.
        for (int i = 0; i < CServiceDatabase::kTransponders && table[i].frequency != 0; ++i)
            frequencies.push_back(table[i].frequency);
        return frequencies;
    }

    std::vector<std::string> FrontendCalls() const {
        std::vector<std::string> calls;
        for (const std::string& line : device->log)
            if (line.rfind("frontend", 0) == 0) calls.push_back(line);
        return calls;
    }
};

TEST_F(ScanTest, EveryTransponderFailingEndsWithOneStepEachThenFinished) {
    Install(kDeviceKindFileInput, 'T');
    ConnectFirst();
    InitialList({474000, 482000, 490000});
    const SCAN_SEED_DESCR seed = TerrestrialSeed(kScanNew);
    ASSERT_EQ(source->StartScan(&seed), 1);
    source->Timer100ms();
    // After the first tick, the text shows the first frequency in MHz (474000 kHz / 1000), and
    // transponders counts the three from the initial file.
    EXPECT_STREQ(source->GetScanInfoDescr()->text, "474 MHz");
    EXPECT_EQ(source->GetScanInfoDescr()->position, -1);
    EXPECT_EQ(source->GetScanInfoDescr()->transponders, 3);
    EXPECT_EQ(source->GetScanInfoDescr()->services, 1);
    RunScan();
    // Nothing locks, so each listed transponder ends in one step, and the scan closes with a
    // single finished code.
    EXPECT_EQ(recorder.codes, (std::vector<int>{kStateScanStep, kStateScanStep, kStateScanStep, kStateScanFinished}));
    EXPECT_EQ(FrontendCalls(), (std::vector<std::string>{"frontend 474000", "frontend 482000", "frontend 490000"}));
}

TEST_F(ScanTest, TerrestrialOffsetsKeepTheFrequencyThatLocked) {
    Install(kDeviceKindFileInput, 'T');
    ConnectFirst();
    InitialList({474000, 490000, 498000});
    // 474 MHz answers 166 kHz below; 490 MHz never; 498 MHz as listed.
    device->lockingFrequencies = {474000 - 166, 498000};
    const SCAN_SEED_DESCR seed = TerrestrialSeed(kScanNew | kScanTerrestrialOffsets);
    ASSERT_EQ(source->StartScan(&seed), 1);
    RunScan();
    // The listed frequency is tried first, then +166 and -166 kHz, then +332 and +498 while
    // nothing locks. 474 MHz locks at 473834 and stops trying; 490 MHz runs out of offsets; 498
    // MHz locks first time.
    EXPECT_EQ(FrontendCalls(),
              (std::vector<std::string>{"frontend 474000", "frontend 474166", "frontend 473834", "frontend 490000",
                                        "frontend 490166", "frontend 489834", "frontend 490332", "frontend 490498",
                                        "frontend 498000"}));
    // Read back from the written transponder file: the failed transponder
    // keeps its listed frequency instead of the last offset tried.
    EXPECT_EQ(TableFrequencies(), (std::vector<uint32_t>{473834, 490000, 498000}));
}

TEST_F(ScanTest, StopScanEndsAtTheNextStepWithoutTuning) {
    Install(kDeviceKindFileInput, 'T');
    ConnectFirst();
    InitialList({474000, 482000});
    device->lockingFrequencies = {474000, 482000};
    const SCAN_SEED_DESCR seed = TerrestrialSeed(kScanNew);
    ASSERT_EQ(source->StartScan(&seed), 1);
    source->StopScan();
    source->Timer100ms();
    // Stopping before the first tick still yields one step code, then the stopped code, and no
    // frontend is set.
    EXPECT_EQ(recorder.codes, (std::vector<int>{kStateScanStep, kStateScanStopped}));
    EXPECT_TRUE(FrontendCalls().empty());
    EXPECT_FALSE(source->ScanRunning());
}

TEST_F(ScanTest, SatelliteSeedOnlyScansTheSeedThenFinishes) {
    Install(kDeviceKindFileInput, 'S');
    ConnectFirst();
    SCAN_SEED_DESCR seed{};
    seed.tuner_letter = 'S';
    seed.polarisation = 'H';
    seed.fec_inner = 9;
    seed.satellite_index = 0;
    seed.satellite_frequency = 11778000;
    seed.symbol_rate = 27500;
    seed.scan_options = kScanNew | kScanSeedOnly;
    // Above the default 11.7 GHz switch: high band, 10.6 GHz oscillator.
    device->lockingFrequencies = {11778000 - 10600000};
    ASSERT_EQ(source->StartScan(&seed), 1);
    source->Timer100ms();
    // Satellite index 0 shows as A, with the frequency in MHz and the horizontal polarisation
    // shortened to hor.
    EXPECT_STREQ(source->GetScanInfoDescr()->text, "Sat A/ 11778 MHz/ hor");
    RunScan();
    EXPECT_EQ(recorder.codes, (std::vector<int>{kStateScanStep, kStateScanFinished}));
    EXPECT_EQ(FrontendCalls(), std::vector<std::string>{"frontend 1178000"});
    // The seed's symbol rate of 27500 reaches the frontend multiplied by 1000.
    EXPECT_EQ(device->lastParameters.u.qpsk.symbol_rate, 27500000u);
    // The default satellite switches by tone and voltage.
    EXPECT_EQ(device->Count("polarisation 1"), 1u);
    EXPECT_EQ(device->Count("lowband 0"), 1u);
}

TEST_F(ScanTest, AddingScanLeavesOtherSatellitesTransponders) {
    Install(kDeviceKindFileInput, 'S');
    ConnectFirst();
    for (uint32_t f : {10744000u, 10773000u}) {
        TRANSPONDER_DESCR t = CServiceDatabase::EmptyTransponder();
        t.tuner_letter = 'S';
        t.frequency = f;
        t.symbol_rate = 22000;
        t.polarisation = 'H';
        t.satellite_index = 1;
        t.original_network_id = 1;
        // Dividing by 1000 gives distinct ids 10744 and 10773, which fit in uint16_t.
        t.transport_stream_id = static_cast<uint16_t>(f / 1000);
        source->AddTransponder(t);
    }
    SCAN_SEED_DESCR seed{};
    seed.tuner_letter = 'S';
    seed.polarisation = 'V';
    seed.satellite_index = 0;
    seed.satellite_frequency = 11836000;
    seed.symbol_rate = 27500;
    // Without kScanNew the scan adds to the table. The two satellite-1 entries must stay as they
    // were, and in their order, after scanning satellite 0.
    seed.scan_options = kScanSeedOnly; // not a new scan
    ASSERT_EQ(source->StartScan(&seed), 1);
    RunScan();
    int count = 0;
    const TRANSPONDER_DESCR* table = source->GetTransponderList(&count);
    ASSERT_EQ(TableFrequencies(), (std::vector<uint32_t>{10744000, 10773000}));
    EXPECT_EQ(table[0].satellite_index, 1);
    EXPECT_EQ(table[1].satellite_index, 1);
}

} // namespace
} // namespace telvana::strevan
