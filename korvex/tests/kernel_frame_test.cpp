// The kernel frame's exports: selection, volume, records, lifecycle, flush
// wait, distribution by kind and speed.
#include "kernel_fixture.h"
#include "korvex/src/player_base.h"

#include "utilon/guarded_heap.h"

#include <atomic>
#include <future>
#include <thread>

using namespace kvxtest;
using telvana::korvex::DistributeData;

TEST(StreamDescription, ResetLeavesOnlyThePmtPidAtZero) {
    _NXDVRSTREAMDESC desc;
    std::memset(&desc, 0x5A, sizeof desc);
    NxDvrResetStreamDesc(&desc);
    EXPECT_EQ(desc.pmtPid, 0u);
    EXPECT_EQ(desc.serviceName[0], 0);
    for (uint32_t pid : {desc.serviceId, desc.transportStreamId, desc.origNetworkId, desc.videoPid,
                         desc.teletextPid, desc.pcrPid})
        EXPECT_EQ(pid, NXDVR_PID_NOT_PRESENT);
    for (int slot = 0; slot < NXDVR_AUDIO_SLOTS; ++slot) {
        EXPECT_EQ(desc.audioPid[slot], NXDVR_PID_NOT_PRESENT);
        EXPECT_EQ(desc.ac3Pid[slot], NXDVR_PID_NOT_PRESENT);
        EXPECT_EQ(desc.subtitlePid[slot], NXDVR_PID_NOT_PRESENT);
    }
    NxDvrResetStreamDesc(nullptr);
}

TEST(Exports, SmallEntriesAnswerAsTheApplicationExpects) {
    EXPECT_EQ(NxDvrTest(0, nullptr, nullptr), NXDVR_E_FAIL);
    EXPECT_LT(NXDVR_E_FAIL, 0);

    uint32_t version = 0;
    EXPECT_EQ(NxDvrGetDXVersion(&version), 0);
    EXPECT_EQ(version, 0x090003u); // 9.0c
    EXPECT_EQ(NxDvrGetDXVersion(nullptr), NXDVR_E_FAIL);

    _NXDVRSYSTEMTIME time{};
    EXPECT_EQ(NxDvrGetTime(nullptr), NXDVR_E_FAIL);
    ASSERT_EQ(NxDvrGetTime(&time), 0);
    EXPECT_GE(time.year, 2024);
    EXPECT_GE(time.month, 1);
    EXPECT_LE(time.month, 12);
    EXPECT_LE(time.milliseconds, 999);

    _NXDVRSTREAMDESC* list = nullptr;
    EXPECT_EQ(NxDvrFreeStreamDescList(nullptr), NXDVR_E_FAIL);
    EXPECT_EQ(NxDvrFreeStreamDescList(&list), NXDVR_E_FAIL);
    list = static_cast<_NXDVRSTREAMDESC*>(GrdHeapAlloc(nullptr, 0, 2 * sizeof(_NXDVRSTREAMDESC)));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(NxDvrFreeStreamDescList(&list), 0);
    EXPECT_EQ(list, nullptr);
    auto* events = static_cast<_NXDVREITEVENT*>(GrdHeapAlloc(nullptr, 0, 2 * sizeof(_NXDVREITEVENT)));
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(NxDvrEpgFreeScheduleEvents(&events), 0);
    EXPECT_EQ(events, nullptr);
    EXPECT_EQ(NxDvrFreeNotificationParam(nullptr), 0);
}

TEST(Exports, RecorderEntriesFailCleanlyWithoutARecorder) {
    _NXDVRRECSTATUS status{};
    EXPECT_EQ(NxDvrRec("/tmp/never", 0, 0x02, nullptr), NXDVR_E_FAIL);
    EXPECT_EQ(NxDvrRecStop(), NXDVR_E_FAIL);
    EXPECT_EQ(NxDvrGetRecStatus(&status), NXDVR_E_FAIL);
    EXPECT_EQ(telvana::korvex::kernelAttachPlayer(std::make_unique<LoopingPlayer>(10)), false);
}

TEST(RecStatus, MergesTheActiveKinds) {
    using telvana::korvex::RecKindStatus;
    struct Case {
        const char* name;
        std::vector<RecKindStatus> kinds;
        _NXDVRRECSTATUS expected;
    };
    const Case cases[] = {
        {"nothing active", {RecKindStatus{}}, {0, 0, 0, 0, 0, 0}},
        {"only a writer", {{true, false, 5000, 0, 0, 0}}, {5000, 5000, 5000, 0, 1, 0}},
        {"only a player", {{false, true, 0, 8000, 3000, 20}}, {8000, 0, 3000, 20, 0, 0}},
        {"time-shift: writer and player", {{true, true, 9000, 7000, 7000, 10}}, {7000, 7000, 7000, 10, 1, 0}},
        {"backwards at the start", {{false, true, 0, 8000, 0, -20}}, {8000, 0, 0, uint32_t(-20), 0, 1}},
        {"maxima over kinds, flags of the last",
         {{false, true, 0, 8000, 6000, 10}, {true, false, 4000, 0, 0, 0}},
         {8000, 4000, 6000, 0, 1, 0}},
        {"length never below position", {{false, true, 0, 1000, 3000, 10}}, {3000, 0, 3000, 10, 1, 0}},
    };
    for (const Case& c : cases) {
        const _NXDVRRECSTATUS got = telvana::korvex::mergeRecStatus(c.kinds);
        EXPECT_EQ(std::memcmp(&got, &c.expected, sizeof got), 0)
            << c.name << ": got " << got.lengthMs << "/" << got.recordingLengthMs << "/" << got.positionMs << "/"
            << int32_t(got.speed) << "/" << got.atEnd << "/" << got.atStart;
    }
}

TEST(Notifications, CallbackRunsUntilCleared) {
    telvana::korvex::Notifications notifications;
    int calls = 0;
    uint32_t lastCode = 0;
    struct Context { int* calls; uint32_t* code; } context{&calls, &lastCode};
    notifications.notify(NXDVR_NOTIFY_TELETEXT); // nobody listening yet
    notifications.set(
        [](uint32_t code, void* parameter, void* ctx) {
            auto* c = static_cast<Context*>(ctx);
            ++*c->calls;
            *c->code = code;
            EXPECT_EQ(parameter, nullptr);
        },
        &context);
    notifications.notify(NXDVR_NOTIFY_EPG_SECOND);
    notifications.clear();
    notifications.notify(NXDVR_NOTIFY_TELETEXT);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(lastCode, NXDVR_NOTIFY_EPG_SECOND);
}

using Lifecycle = StartedKernel;

TEST_F(Lifecycle, StartCreatesTheHostsAskedForAndStopRemovesEverything) {
    EXPECT_TRUE(telvana::korvex::kernelTeletextHost());
    EXPECT_TRUE(telvana::korvex::kernelSubtitleHost());
    EXPECT_TRUE(telvana::korvex::kernelEpgHost());
    EXPECT_EQ(NxDvrStart(nullptr, nullptr, 1, 0, 1, nullptr, nullptr), NXDVR_E_FAIL) << "already started";

    EXPECT_EQ(NxDvrSetupEpgDecoder(0), 0);
    EXPECT_FALSE(telvana::korvex::kernelEpgHost());

    viewer_.reset();
    EXPECT_EQ(NxDvrStop(), 0);
    EXPECT_FALSE(telvana::korvex::kernelViewer());
    EXPECT_FALSE(telvana::korvex::kernelTeletextHost());
    EXPECT_FALSE(telvana::korvex::kernelSubtitleHost());
    // Stopped: live packets are accepted and go nowhere.
    const auto packet = tsPacket(0x220, 0, 0);
    EXPECT_EQ(NxDvrSendRawTS(packet.data(), 1, 188), 0);

    // A second start works and honours the switches.
    ASSERT_EQ(NxDvrStart(nullptr, nullptr, 0, 0, 1, nullptr, nullptr), 0);
    EXPECT_FALSE(telvana::korvex::kernelTeletextHost());
    EXPECT_FALSE(telvana::korvex::kernelEpgHost());
    EXPECT_TRUE(telvana::korvex::kernelSubtitleHost());
}

TEST_F(Lifecycle, SelectionIsNormalisedAndOnlyAStreamChangeFlushes) {
    struct Case {
        _NXDVRSELDECODERINFO request;
        _NXDVRSELDECODERINFO stored;
        uint64_t flushes; // by this request
    };
    const Case cases[] = {
        {{-1, 3, 2, 1}, {-1, 3, 2, 1}, 2},
        {{-2, 9, -2, 5}, {-1, 0, 2, 0}, 2},   // 9 out of range, mode 5 out of range
        {{-2, -2, -2, 2}, {-1, 0, 2, 2}, 0},  // only the mode: no flush
        {{-2, -5, -7, -2}, {-1, 0, 0, 2}, 2}, // slots below -1 must not survive
        {{3, -1, 8, -3}, {0, -1, 0, 0}, 2},
        {{-2, -2, -2, -2}, {0, -1, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        const uint64_t before = viewer_->counters().flushes;
        EXPECT_EQ(NxDvrSelectAVStream(&c.request), 0);
        _NXDVRDECODERINFO info;
        NxDvrGetDecoderInfo(&info);
        const auto& s = info.selection;
        EXPECT_EQ(std::tie(s.video, s.audioSlot, s.ac3Slot, s.audioMode),
                  std::tie(c.stored.video, c.stored.audioSlot, c.stored.ac3Slot, c.stored.audioMode))
            << "request " << c.request.video << "," << c.request.audioSlot << "," << c.request.ac3Slot << ","
            << c.request.audioMode;
        const auto v = viewer_->selection();
        EXPECT_EQ(std::tie(v.video, v.audioSlot, v.ac3Slot, v.audioMode),
                  std::tie(c.stored.video, c.stored.audioSlot, c.stored.ac3Slot, c.stored.audioMode));
        EXPECT_EQ(viewer_->counters().flushes - before, c.flushes);
    }
    NxDvrSelectAVStream(nullptr);
    _NXDVRDECODERINFO info;
    NxDvrGetDecoderInfo(&info);
    EXPECT_EQ(info.selection.audioSlot, 0);
    EXPECT_EQ(info.selection.ac3Slot, -1);
}

TEST_F(Lifecycle, DecoderInfoMasksTheFlagWordsAndEndsWithTheSelection) {
    _NXDVRDECODERINFO info;
    std::memset(&info, 0xEE, sizeof info);
    NxDvrGetDecoderInfo(&info);
    uint32_t status[16];
    viewer_->status(status);
    EXPECT_EQ(info.status[0], status[0] & 3);
    EXPECT_EQ(info.status[12], status[12] & 3);
    EXPECT_EQ(info.status[1], status[1]) << "the decoder's own words pass unchanged";
    EXPECT_EQ(info.selection.ac3Slot, -1);

    NxDvrSetupViewer(nullptr, nullptr, nullptr, nullptr);
    NxDvrGetDecoderInfo(&info);
    EXPECT_EQ(info.status[1], 0u) << "no viewer: status stays zero";
    EXPECT_EQ(info.selection.video, 0);
}

TEST_F(Lifecycle, VolumeIsClampedAndReachesEveryNewViewer) {
    struct Case {
        uint32_t volume;
        uint32_t stored;
        int32_t attenuation;
    } const cases[] = {{250, 100, 0}, {100, 100, 0}, {25, 25, -5000}, {0, 0, -10000}, {50, 50, -2928}};
    for (const Case& c : cases) {
        EXPECT_EQ(NxDvrSetVolume(c.volume), 0);
        uint32_t stored = 0;
        NxDvrGetVolume(&stored);
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(viewer_->audioVolume(), c.attenuation) << c.volume;
    }
    NxDvrSetVolume(25);
    _NXDVRSELDECODERINFO selection{-1, 2, -1, 1};
    NxDvrSelectAVStream(&selection);
    NxDvrSetupViewer(nullptr, nullptr, nullptr, nullptr);
    int outputs[3] = {7, 7, 7};
    ASSERT_EQ(NxDvrSetupViewer(&window_, &outputs[0], &outputs[1], &outputs[2]), 0);
    auto fresh = telvana::korvex::kernelViewer();
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, viewer_);
    EXPECT_EQ(fresh->audioVolume(), -5000);
    EXPECT_EQ(fresh->selection().audioSlot, 2);
    EXPECT_EQ(fresh->selection().video, -1);
    EXPECT_EQ(outputs[0] + outputs[1] + outputs[2], 0);
}

TEST_F(Lifecycle, LiveEntryRefusesNullAndIgnoresEmptyCalls) {
    const _NXDVRSTREAMDESC desc = description();
    ASSERT_EQ(NxDvrTuneStream(&desc, nullptr), 0);
    EXPECT_EQ(NxDvrSendRawTS(nullptr, 64, 188), NXDVR_E_FAIL);
    const auto packet = tsPacket(0x220, 0, 1);
    EXPECT_EQ(NxDvrSendRawTS(packet.data(), 0, 188), 0);
    EXPECT_EQ(telvana::korvex::kernelEpgHost()->rawPackets(), 0u);
    EXPECT_EQ(NxDvrSendRawTS(packet.data(), 1, 188), 0);
    EXPECT_EQ(telvana::korvex::kernelEpgHost()->rawPackets(), 1u);
    EXPECT_EQ(NxDvrTuneStream(nullptr, nullptr), NXDVR_E_FAIL);
}

TEST_F(Lifecycle, TuningResetsTheHostsAndRebuildsForTheNewService) {
    auto teletext = telvana::korvex::kernelTeletextHost();
    auto epg = telvana::korvex::kernelEpgHost();
    _NXDVRSTREAMDESC desc = description();
    ASSERT_EQ(NxDvrTuneStream(&desc, nullptr), 0);
    EXPECT_EQ(teletext->resets(), 1u);
    EXPECT_EQ(epg->resets(), 1u);
    EXPECT_GE(viewer_->counters().flushes, 1u);

    // 63 packets of the first service stay in the partial block that the
    // next tune drops; 64 of the second make one block of the second.
    std::vector<uint8_t> packets;
    for (int i = 0; i < 63; ++i) {
        auto p = tsPacket(0x220, uint8_t(i), 0xA0);
        packets.insert(packets.end(), p.begin(), p.end());
    }
    NxDvrSendRawTS(packets.data(), 63, 188);
    desc.videoPid = desc.pcrPid = 0x240;
    ASSERT_EQ(NxDvrTuneStream(&desc, nullptr), 0);
    packets.clear();
    for (int i = 0; i < 64; ++i) {
        auto old = tsPacket(0x220, uint8_t(i), 0xA0); // no longer selected
        auto now = tsPacket(0x240, uint8_t(i), 0xB0);
        packets.insert(packets.end(), old.begin(), old.end());
        packets.insert(packets.end(), now.begin(), now.end());
    }
    NxDvrSendRawTS(packets.data(), 128, 188);
    const auto blocks = viewer_->keptBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].header.sequence, 0u);
    for (const auto& p : blocks[0].packets) {
        EXPECT_EQ(pidOf(p), 0x1000u);
        EXPECT_EQ(p[100], 0xB0);
    }

    ASSERT_EQ(NxDvrTuneStop(), 0);
    NxDvrSendRawTS(packets.data(), 128, 188);
    EXPECT_EQ(viewer_->keptBlocks().size(), 1u) << "after TuneStop nothing is selected";
}

// What a program measures a channel change by: one report per tune, when
// the first block of the new service reaches the viewer.
TEST_F(Lifecycle, TheFirstBlockAfterEachTuneIsReportedOnce) {
    int reports = 0;
    telvana::korvex::setFirstBlockObserver([](void* context) { ++*static_cast<int*>(context); }, &reports);
    _NXDVR_TSP_PACKET block{};
    std::memcpy(block.header.magic, "cDVR", 4);
    block.header.speed = 10;
    DistributeData(NXDVR_DATA_BLOCK, &block);
    EXPECT_EQ(reports, 0) << "no tune yet";
    _NXDVRSTREAMDESC desc = description();
    for (int tune = 1; tune <= 2; ++tune) {
        ASSERT_EQ(NxDvrTuneStream(&desc, nullptr), 0);
        EXPECT_EQ(reports, tune - 1) << "the tune itself is no block";
        DistributeData(NXDVR_DATA_BLOCK, &block);
        DistributeData(NXDVR_DATA_BLOCK, &block);
        EXPECT_EQ(reports, tune);
    }
    telvana::korvex::setFirstBlockObserver(nullptr, nullptr);
}

TEST_F(Lifecycle, BlocksReachTeletextOnlyAtNormalSpeedOrFaster) {
    auto teletext = telvana::korvex::kernelTeletextHost();
    _NXDVR_TSP_PACKET block{};
    std::memcpy(block.header.magic, "cDVR", 4);
    struct Case {
        int16_t speed;
        bool teletext;
    } const cases[] = {{10, true}, {5, false}, {9, false}, {0, false}, {-10, false}, {20, true}, {80, true}};
    for (const Case& c : cases) {
        const auto viewerBefore = viewer_->counters().blocks;
        const auto teletextBefore = teletext->blocks();
        block.header.speed = c.speed;
        EXPECT_EQ(DistributeData(NXDVR_DATA_BLOCK, &block), 0);
        EXPECT_EQ(viewer_->counters().blocks - viewerBefore, 1u) << c.speed;
        EXPECT_EQ(teletext->blocks() - teletextBefore, c.teletext ? 1u : 0u) << c.speed;
    }
    // Elementary records go to the viewer only; unknown kinds nowhere.
    // (A whole player record: the viewer hands it on to the decoder.)
    telvana::korvex::_NXDVRESRECORD record{telvana::korvex::NXDVR_ES_NOTHING, 0, 0, 10, 0, 0, nullptr, 0, 0};
    DistributeData(NXDVR_DATA_ELEMENTARY, &record);
    DistributeData(7, &block);
    EXPECT_EQ(viewer_->counters().elementaryRecords, 1u);
    EXPECT_EQ(viewer_->counters().blocks, 7u);
}

TEST_F(Lifecycle, SubtitleHostTakesOnlySlotZeroPackets) {
    auto subtitles = telvana::korvex::kernelSubtitleHost();
    std::vector<uint64_t> pts;
    subtitles->setPesConsumer([](const _SUBDECPES* pes, void* user) {
        static_cast<std::vector<uint64_t>*>(user)->push_back(pes->pts);
    }, &pts);
    _NXDVR_TSP_PACKET block{};
    block.header.speed = 5; // slow motion still feeds subtitles
    auto fill = [&](int slot, uint32_t pid, uint8_t counter, bool start) {
        auto p = tsPacket(pid, counter, 0xFF);
        if (start) {
            p[1] |= 0x40;
            const uint8_t pes[] = {0, 0, 1, 0xBD, 0, 0, 0x80, 0x80, 5, 0x21, 0x00, 0x03, 0xD4, 0xC1};
            std::memcpy(&p[4], pes, sizeof pes);
        }
        std::memcpy(block.packets[slot], p.data(), 188);
    };
    for (int slot = 0; slot < 64; ++slot) fill(slot, 0x1000, 0, false);
    fill(3, 0x1004, 1, true);
    fill(4, 0x1301, 0, true); // subtitle slot 1: not fed
    fill(9, 0x1004, 2, true); // ends the first PES
    DistributeData(NXDVR_DATA_BLOCK, &block);
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_EQ(pts[0], 60000u);
    EXPECT_EQ(subtitles->continuityErrors(), 0u);

    NxDvrSetupSubTitleDecoder(0);
    fill(12, 0x1004, 3, true);
    DistributeData(NXDVR_DATA_BLOCK, &block);
    EXPECT_EQ(pts.size(), 1u) << "a disabled host takes nothing";
}

// A clock that checks, while the kernel waits for the decoder, that another
// thread could take the kernel lock.
class LockProbingClock final : public telvana::sys::Clock {
public:
    std::chrono::nanoseconds now() const override { return std::chrono::nanoseconds(0); }
    void sleepFor(std::chrono::nanoseconds duration) override {
        ++sleeps;
        slept += duration;
        if (!std::async(std::launch::async, [] { return telvana::korvex::kernelLockIsFree(); }).get())
            ++sleepsUnderLock;
    }
    int sleeps = 0;
    int sleepsUnderLock = 0;
    std::chrono::nanoseconds slept{0};
};

TEST(FlushWait, HappensOutsideTheKernelLock) {
    LockProbingClock clock;
    telvana::korvex::setKernelClock(&clock);
    installFakeViewerParts();
    telvana::video::NullVideoSurface window;
    ASSERT_EQ(NxDvrStart(nullptr, &window, 1, 0, 1, nullptr, nullptr), 0);
    const _NXDVRSTREAMDESC desc = description();
    const _NXDVRSELDECODERINFO other{0, 1, -1, 0};
    NxDvrTuneStream(&desc, nullptr);
    NxDvrSelectAVStream(&other);
    NxDvrTuneStop();
    NxDvrStop();
    telvana::korvex::setKernelClock(nullptr);
    telvana::korvex::setViewerParts(nullptr);
    EXPECT_EQ(clock.sleeps, 3);
    EXPECT_EQ(clock.slept, 3 * std::chrono::nanoseconds(telvana::korvex::kDecoderFlushWait));
    EXPECT_EQ(clock.sleepsUnderLock, 0);
}

// Playback flushes wait only for a decoder that still works on what came
// before: a paused player delivers nothing, and resuming it must not hold
// the user's thread, which paints the first picture. A zap always waits.
// Counts the kernel's flush waits; every other sleep (the players' idle
// polls) really sleeps.
class FlushWaitCountingClock final : public telvana::sys::Clock {
public:
    std::chrono::nanoseconds now() const override { return std::chrono::steady_clock::now().time_since_epoch(); }
    void sleepFor(std::chrono::nanoseconds duration) override {
        if (duration == std::chrono::nanoseconds(telvana::korvex::kDecoderFlushWait)) ++flushWaits;
        else std::this_thread::sleep_for(duration);
    }
    std::atomic<int> flushWaits{0};
};

TEST(FlushWait, PlaybackWaitsOnlyForABusyDecoder) {
    for (const bool idle : {false, true}) {
        FlushWaitCountingClock clock;
        telvana::korvex::setKernelClock(&clock);
        const auto parts = installFakeViewerParts();
        telvana::video::NullVideoSurface window;
        ASSERT_EQ(NxDvrStart(nullptr, &window, 1, 0, 1, nullptr, nullptr), 0);
        _NXDVRRECORDERPARAMS params{64u << 20, 0, 0, 0};
        ASSERT_EQ(NxDvrSetupRecorder(&params), 0);
        ASSERT_NE(parts->lastDecoder, nullptr);
        parts->lastDecoder->idle = idle;
        const uint64_t flushesBefore = telvana::korvex::kernelViewer()->counters().flushes;
        NxDvrPlayTrick(10);
        NxDvrPlaySeekAbs(0);
        NxDvrPlaySeekRel(1000);
        NxDvrPlayStop();
        const uint64_t flushes = telvana::korvex::kernelViewer()->counters().flushes - flushesBefore;
        const int playbackWaits = clock.flushWaits;
        const _NXDVRSTREAMDESC desc = description();
        NxDvrTuneStream(&desc, nullptr);
        NxDvrStop();
        telvana::korvex::setKernelClock(nullptr);
        telvana::korvex::setViewerParts(nullptr);
        EXPECT_EQ(flushes, 4u) << idle;
        EXPECT_EQ(playbackWaits, idle ? 0 : 4) << idle;
        EXPECT_EQ(clock.flushWaits, playbackWaits + 1) << idle << ": the zap";
    }
}

TEST_F(Lifecycle, StopEndsPlayersBeforeTheHostsGo) {
    _NXDVRRECORDERPARAMS params{64u << 20, 0, 0, 0};
    ASSERT_EQ(NxDvrSetupRecorder(&params), 0);
    bool hostsAliveWhenStopped = false;
    auto player = std::make_unique<LoopingPlayer>(10, [&] {
        hostsAliveWhenStopped = telvana::korvex::kernelTeletextHost() && telvana::korvex::kernelSubtitleHost() &&
                                telvana::korvex::kernelEpgHost() && telvana::korvex::kernelViewer();
    });
    LoopingPlayer* observed = player.get();
    ASSERT_TRUE(telvana::korvex::kernelAttachPlayer(std::move(player)));
    while (observed->delivered() < 10) std::this_thread::yield();

    // While a player runs, live packets are recorded but not decoded.
    const _NXDVRSTREAMDESC desc = description();
    NxDvrTuneStream(&desc, nullptr);
    std::vector<uint8_t> packets;
    for (int i = 0; i < 64; ++i) {
        auto p = tsPacket(0x220, uint8_t(i), 0xC0);
        packets.insert(packets.end(), p.begin(), p.end());
    }
    const uint64_t epgBefore = telvana::korvex::kernelEpgHost()->rawPackets();
    NxDvrSendRawTS(packets.data(), 64, 188);
    EXPECT_EQ(telvana::korvex::kernelEpgHost()->rawPackets(), epgBefore);

    _NXDVRRECSTATUS status{};
    EXPECT_EQ(NxDvrGetRecStatus(&status), 0);
    // A recording runs beside the player and ends with the kernel.
    const std::string base = "/tmp/kvx-lifecycle-" + std::to_string(::getpid());
    EXPECT_EQ(NxDvrRec(base.c_str(), 0, 0x02, nullptr), 0);

    auto teletext = telvana::korvex::kernelTeletextHost();
    viewer_.reset();
    ASSERT_EQ(NxDvrStop(), 0);
    EXPECT_TRUE(hostsAliveWhenStopped) << "players must end before the hosts are torn down";
    EXPECT_GT(teletext->blocks(), 0u);
    NxDvrDeleteMovie(base.c_str(), 0x02);
}
