/*
 * Tests the recording side of TvController by driving it through Command, CommandParam,
 * CommandData and the tick calls against a fake kernel, source, settings and prompt. The fakes
 * write the kernel calls they receive as text lines into one shared log, and the tests filter it
 * by prefix and compare exact strings. The fixture points the movie path at an empty folder for
 * each test and gives the source three channels. It swaps the recorder's wait for a counter, so
 * retry loops take no real time, and plugs FakeExports in as the export port. Most tests call
 * StartController first and then judge only what follows.
 */
#include "telvana/src/tv_controller.h"
#include "telvana/tests/fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace telvana::app {
namespace {

using testing::EventRecorder;
using testing::FakeKernel;
using testing::FakePrompt;
using testing::FakeSource;
using testing::MemorySettings;

// Export jobs that start until `capacity` run at once, and report what
// the test puts in `pending`.
class FakeExports final : public ExportPort {
public:
    // Refuses only once running reaches capacity. With the default capacity of 100, any limit on
    // how many exports run at once has to come from the controller.
    bool Start(int slot, const ExportRequest&) override {
        if (running >= capacity) return false;
        ++running;
        started.push_back(slot);
        return true;
    }
    // Hands out the first report queued for the slot and removes it, so each report reaches the
    // controller at most once; false means nothing new for that slot.
    bool TakeProgress(int slot, ExportProgress* progress) override {
        auto found = std::find_if(pending.begin(), pending.end(), [slot](auto& p) { return p.slot == slot; });
        if (found == pending.end()) return false;
        *progress = *found;
        pending.erase(found);
        return true;
    }
    // Records every ended slot, so a test can show that a cancel for an unknown slot ended
    // nothing.
    void End(int slot) override {
        --running;
        ended.push_back(slot);
    }
    int capacity = 100;
    int running = 0;
    std::vector<int> started, ended;
    std::vector<ExportProgress> pending;
};

// Tests compare the masked flags to a single speed constant by equality, so a stray second speed
// bit makes them fail.
constexpr uint32_t kSpeedBits = state::kSpeedMask;

class RecordingTest : public ::testing::Test {
protected:
    // The test's own name makes the folder unique. remove_all followed by create_directories
    // leaves it empty on every run, which the list test depends on when it counts files.
    RecordingTest() {
        folder = std::filesystem::path(::testing::TempDir()) / (std::string("recording_control_test_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        settings.values["Telvana/movie path"] = folder.string();
        source.SetChannels(3);
        // Each simulated wait adds its milliseconds here. For example, 50 looks of 20 ms show up
        // as waitedMs of 1000.
        controller.Recordings().wait = [this](int ms) { waitedMs += ms; };
        controller.Recordings().SetExportPort(exports);
    }
    // Clearing the log and the recorded events here means later expectations see only what happens
    // after start-up.
    void StartController() {
        ASSERT_EQ(controller.Start(), TvController::kStarted);
        ASSERT_TRUE(controller.StateFlags() & state::kLive);
        log.clear();
        views.events.clear();
    }
    // rfind(prefix, 0) == 0 is a starts-with test. The trailing space in "kernel.Rec " keeps
    // "kernel.RecStop" lines out.
    std::vector<std::string> Calls(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& line : log)
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        return out;
    }
    uint32_t Flags() const { return controller.StateFlags(); }
    // A finished recording of the current channel, listed and current.
    void RecordAndStop() {
        controller.Command(cmd::kRecord);
        controller.Command(cmd::kStop);
    }

    std::filesystem::path folder;
    testing::Log log;
    FakeKernel kernel{log};
    FakeSource source{log};
    MemorySettings settings;
    FakePrompt prompt;
    FakeExports exports;
    // Members are built in declaration order, so the fakes the controller takes by reference
    // already exist here, and views is built after the controller it observes.
    TvController controller{kernel, source, settings, prompt};
    EventRecorder views{controller};
    int waitedMs = 0;
};

// Pause on live television starts a TimeShift_ recording and plays the same file paused. Play then
// only changes the trick speed, where 10 is normal speed and kSpeed1.
TEST_F(RecordingTest, PauseOnLiveTelevisionStartsTheBufferPausedAndPlayContinuesAtNormalSpeed) {
    StartController();
    controller.Command(cmd::kPause);

    const auto recs = Calls("kernel.Rec ");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0], "kernel.Rec 1 1 TimeShift_Channel 1_2026-12-02_15_20_30_0007");
    EXPECT_EQ(Calls("kernel.PlayFile"),
              std::vector<std::string>{"kernel.PlayFile 0 0 1 TimeShift_Channel 1_2026-12-02_15_20_30_0007"});
    EXPECT_EQ(Flags() & (state::kPlaying | state::kRecording | state::kTimeShift),
              state::kPlaying | state::kRecording | state::kTimeShift);
    EXPECT_EQ(Flags() & kSpeedBits, state::kPaused);
    EXPECT_EQ(controller.Movies().count, 1) << "the buffer is listed";
    // Position and the played streams before the state.
    const std::vector<int> codes = views.Codes();
    const auto position = std::find(codes.begin(), codes.end(), evt::kPlaybackPosition);
    ASSERT_NE(position, codes.end());
    EXPECT_EQ(*(position + 1), evt::kPlaybackServiceInformation);
    EXPECT_EQ(codes.back(), evt::kStateChanged);

    log.clear();
    controller.Command(cmd::kPlay);
    EXPECT_EQ(Calls("kernel.PlayTrick"), std::vector<std::string>{"kernel.PlayTrick 10"});
    EXPECT_EQ(Calls("kernel.PlayFile"), std::vector<std::string>{}) << "the buffer's player goes on";
    EXPECT_EQ(Flags() & kSpeedBits, state::kSpeed1);
    EXPECT_EQ(controller.Recordings().Speed(), 10);
}

// Speeds are in tenths: 5 is half, 10 normal, 40 the top, -40 the bottom. Stepping down from 10
// goes straight to -10 and skips 0. From paused, Slower gives -10. Play at normal speed drops to
// half, and the next Play returns to normal.
TEST_F(RecordingTest, SpeedStepsFollowTheChainWithExactlyOneSpeedBit) {
    StartController();
    controller.Command(cmd::kPause); // playing, paused
    struct Step {
        int command;
        int speed;
        uint32_t bit;
    };
    const Step steps[] = {
        {cmd::kFaster, 10, state::kSpeed1},       {cmd::kFaster, 20, state::kSpeed2},
        {cmd::kFaster, 40, state::kSpeed4},       {cmd::kFaster, 40, state::kSpeed4}, // the top: nothing
        {cmd::kSlower, 20, state::kSpeed2},       {cmd::kSlower, 10, state::kSpeed1},
        {cmd::kSlower, -10, state::kSpeedMinus1}, {cmd::kSlower, -20, state::kSpeedMinus2},
        {cmd::kSlower, -40, state::kSpeedMinus4}, {cmd::kSlower, -40, state::kSpeedMinus4}, // the bottom
        {cmd::kFaster, -20, state::kSpeedMinus2}, {cmd::kPause, 0, state::kPaused},
        {cmd::kSlower, -10, state::kSpeedMinus1}, {cmd::kSlowMotion, 5, state::kSpeedHalf},
        {cmd::kFaster, 10, state::kSpeed1},       {cmd::kPlay, 5, state::kSpeedHalf},
        {cmd::kPlay, 10, state::kSpeed1},
    };
    int index = 0;
    for (const Step& step : steps) {
        log.clear();
        controller.Command(step.command);
        EXPECT_EQ(controller.Recordings().Speed(), step.speed) << "step " << index;
        EXPECT_EQ(Flags() & kSpeedBits, step.bit) << "step " << index;
        ++index;
    }
    // The table ends at speed 10, so the three Faster calls ask for 20 and 40; the third finds the
    // top and makes no kernel call.
    log.clear();
    controller.Command(cmd::kFaster);
    controller.Command(cmd::kFaster);
    controller.Command(cmd::kFaster);
    EXPECT_EQ(Calls("kernel.PlayTrick"), (std::vector<std::string>{"kernel.PlayTrick 20", "kernel.PlayTrick 40"}))
        << "at 4x the kernel is not asked again";

    // A speed the kernel refuses keeps the old one.
    kernel.trickResult = NXDVR_E_FAIL;
    // Slower from 40 would ask for 20, but the kernel refuses, so the speed and its flag stay at
    // 40 and kSpeed4.
    controller.Command(cmd::kSlower);
    EXPECT_EQ(controller.Recordings().Speed(), 40);
    EXPECT_EQ(Flags() & kSpeedBits, state::kSpeed4);
}

// The refused Record makes no kernel.Rec call, yet a state change event is still the last event.
TEST_F(RecordingTest, RecordIsRefusedWhileTheTimeShiftBufferRuns) {
    StartController();
    controller.Command(cmd::kPause);
    log.clear();
    controller.Command(cmd::kRecord);
    EXPECT_TRUE(Calls("kernel.Rec ").empty());
    EXPECT_TRUE(Flags() & state::kTimeShift);
    EXPECT_EQ(views.events.back().code, evt::kStateChanged) << "the state goes out all the same";
}

// Each case builds its own controller so the remove setting can differ. The expected order is
// PlayStop, RecStop, then DeleteMovie of the buffer only when the setting is "1". SelectAVStream
// lines are filtered out of the comparison.
TEST_F(RecordingTest, StopDuringTimeShiftEndsBothAndRemovesTheBufferOnlyWhenSetTo) {
    for (const bool remove : {true, false}) {
        SCOPED_TRACE(remove ? "remove TS file" : "keep TS file");
        log.clear();
        testing::Log caseLog;
        FakeKernel caseKernel{caseLog};
        FakeSource caseSource{caseLog};
        MemorySettings caseSettings;
        caseSettings.values["Telvana/movie path"] = folder.string();
        caseSettings.values["Telvana/remove TS file"] = remove ? "1" : "0";
        caseSource.SetChannels(2);
        TvController c{caseKernel, caseSource, caseSettings, prompt};
        c.Recordings().wait = [](int) {};
        ASSERT_EQ(c.Start(), TvController::kStarted);
        c.Command(cmd::kPause);
        caseLog.clear();
        c.Command(cmd::kStop);

        std::vector<std::string> expected = {"kernel.PlayStop", "kernel.RecStop"};
        if (remove) expected.push_back("kernel.DeleteMovie 1 " + FakeKernel::FileName(caseKernel.recPaths[0].c_str()));
        std::vector<std::string> calls;
        for (const std::string& line : caseLog)
            if (line.rfind("kernel.", 0) == 0 && line != "kernel.SelectAVStream") calls.push_back(line);
        EXPECT_EQ(calls, expected);
        EXPECT_EQ(c.StateFlags() & (state::kPlaying | state::kRecording | state::kTimeShift | kSpeedBits), 0u);
        EXPECT_TRUE(c.StateFlags() & state::kLive) << "back to the live picture";
    }
}

// The buffer's DeleteMovie has to come earlier in the log than kernel.Stop. Iterators into the
// same log compare by position.
TEST_F(RecordingTest, ShutdownDuringTimeShiftEndsTheBufferBeforeTheKernelStops) {
    StartController();
    controller.Command(cmd::kPause);
    log.clear();
    controller.Shutdown();
    const auto deleted = std::find_if(log.begin(), log.end(), [](auto& l) { return l.rfind("kernel.DeleteMovie", 0) == 0; });
    const auto stopped = std::find(log.begin(), log.end(), "kernel.Stop");
    ASSERT_NE(deleted, log.end());
    EXPECT_LT(deleted, stopped);
    EXPECT_EQ(Calls("kernel.RecStop").size(), 1u);
}

TEST_F(RecordingTest, AFailedTimeShiftStartLeavesNothingThatALaterStopWouldDelete) {
    StartController();
    // The huge failure count makes every PlayFile fail, and a non-zero written length makes every
    // 20 ms look try: 1000 / 20 = 50 tries. After the one second, the buffer recording is stopped
    // and every state flag is cleared.
    kernel.playFileFailures = 1 << 20; // the buffer never opens for playing
    kernel.status.recordingLengthMs = 40; // the writer has written: every look tries
    controller.Command(cmd::kPause);
    EXPECT_EQ(Calls("kernel.PlayFile").size(), 50u) << "every 20 ms for one second";
    EXPECT_EQ(waitedMs, 1000);
    EXPECT_EQ(Calls("kernel.RecStop").size(), 1u) << "the buffer recording is stopped again";
    EXPECT_EQ(Flags() & (state::kPlaying | state::kRecording | state::kTimeShift), 0u);

    // The user records and stops: that recording stays, with removal on.
    controller.Command(cmd::kRecord);
    ASSERT_TRUE(Flags() & state::kRecording);
    controller.Command(cmd::kStop);
    EXPECT_TRUE(Calls("kernel.DeleteMovie").empty());
    EXPECT_FALSE(Flags() & state::kRecording);
}

// An attempt to open the buffer costs the decoder's flush: while the writer
// reports nothing written, only every tenth look (200 ms) tries.
TEST_F(RecordingTest, TheBufferIsOpenedOnceTheWriterHasWritten) {
    // With nothing reported written, only every tenth look tries: 1000 / 200 = 5 tries. Once 40 ms
    // are reported and opening succeeds, the first look opens the buffer after a single 20 ms
    // wait.
    StartController();
    kernel.playFileFailures = 1 << 20;
    controller.Command(cmd::kPause);
    EXPECT_EQ(Calls("kernel.PlayFile").size(), 5u);
    EXPECT_EQ(waitedMs, 1000);

    controller.Command(cmd::kStop);
    kernel.playFileFailures = 0;
    kernel.status.recordingLengthMs = 40;
    waitedMs = 0;
    log.clear();
    controller.Command(cmd::kPause);
    EXPECT_EQ(Calls("kernel.PlayFile").size(), 1u);
    EXPECT_EQ(waitedMs, 20);
    EXPECT_TRUE(Flags() & state::kPlaying);
}

// RecordAndStop makes one recording by hand, and StartRecording with true makes one by timer. Stop
// clears the timer mark, and both files stay listed with no DeleteMovie.
TEST_F(RecordingTest, StopNeverDeletesARecordingTheUserOrATimerMade) {
    StartController();
    RecordAndStop();
    ASSERT_TRUE(controller.Recordings().StartRecording("Timer_Show", true));
    EXPECT_TRUE(controller.Recordings().RecordingByTimer());
    controller.Command(cmd::kStop);
    EXPECT_FALSE(controller.Recordings().RecordingByTimer());
    EXPECT_EQ(Calls("kernel.RecStop").size(), 2u);
    EXPECT_TRUE(Calls("kernel.DeleteMovie").empty());
    EXPECT_EQ(controller.Movies().count, 2);
}

// The timer control's side: a due timer ends a time-shift as Stop does and
// keeps a recording made by hand; its own recording is never deleted.
TEST_F(RecordingTest, ATimerEndsTimeShiftKeepsRecordingsAndNeverDeletesItsOwn) {
    // StopForTimer treats the buffer like Stop does and deletes it, stops a recording made by hand
    // without deleting it, and StartTimerRecording uses the given title as the file name.
    StartController();
    TimerRecorder& recorder = controller.Recordings();
    controller.Command(cmd::kPause);
    ASSERT_TRUE(recorder.StopForTimer());
    EXPECT_EQ(Calls("kernel.DeleteMovie").size(), 1u) << "the buffer goes as with Stop";
    EXPECT_EQ(Flags() & (state::kPlaying | state::kRecording | state::kTimeShift), 0u);

    controller.Command(cmd::kRecord);
    log.clear();
    ASSERT_TRUE(recorder.StopForTimer());
    EXPECT_EQ(Calls("kernel.RecStop").size(), 1u);
    EXPECT_TRUE(Calls("kernel.DeleteMovie").empty()) << "a recording by hand is kept";

    ASSERT_TRUE(recorder.StartTimerRecording("Timer_Show"));
    EXPECT_EQ(FakeKernel::FileName(kernel.recPaths.back().c_str()), "Timer_Show");
    log.clear();
    ASSERT_TRUE(recorder.StopTimerRecording());
    EXPECT_EQ(Calls("kernel.RecStop").size(), 1u);
    EXPECT_TRUE(Calls("kernel.DeleteMovie").empty());
    EXPECT_FALSE(Flags() & state::kRecording);
}

// "News: 24/7" becomes "News_ 24_7", so ':' and '/' are replaced by '_' and the channel name is
// followed by the time stamp.
TEST_F(RecordingTest, NamesFromBroadcastTextAreSafeFileNamesOfBoundedLength) {
    source.favourites[0][0] = testing::Service("News: 24/7", 1);
    StartController();
    controller.Command(cmd::kRecord);
    ASSERT_EQ(kernel.recPaths.size(), 1u);
    EXPECT_EQ(kernel.recPaths[0], (folder / "News_ 24_7_2026-12-02_15_20_30_0007").string());
    controller.Command(cmd::kStop);

    // A timer's programme title as broadcast: 600 bytes with "/.." inside,
    // two-byte characters across the cut.
    std::string title;
    while (title.size() < 600) title += "\xC3\xA9/..";
    // The "../" prefix and the 600-byte title check that the name stays in the folder, has no
    // slash, does not start with a dot, and leaves room for 4 + 5 + 5 more bytes within 255. The
    // last byte must not be 0xC3, the lead byte of a two-byte character.
    ASSERT_TRUE(controller.Recordings().StartRecording("../" + title, true));
    const std::string path = kernel.recPaths.back();
    ASSERT_EQ(path.rfind(folder.string() + "/", 0), 0u);
    const std::string name = path.substr(folder.string().size() + 1);
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_NE(name[0], '.');
    EXPECT_LE(name.size() + 4 + 5 + 5, 255u) << "with the kernel's extension, slot and tile number";
    EXPECT_LE(path.size(), 255u);
    EXPECT_NE(static_cast<unsigned char>(name.back()), 0xC3) << "no character cut in two";
}

// The ten requests start slots 0 to 8 only. FakeExports would accept up to 100, so the tenth is
// refused by the controller.
TEST_F(RecordingTest, AllNineExportSlotsBusyStartsNoTenthAndSlotZeroProgressIsDelivered) {
    StartController();
    RecordAndStop();
    RecordAndStop(); // entry 1 is current; entry 0 may be exported while idle
    for (int i = 0; i < 10; ++i) controller.CommandParam(cmdi::kExportRecording, 0);
    EXPECT_EQ(exports.started, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    for (int slot = 0; slot < kExportSlots; ++slot) EXPECT_TRUE(controller.Recordings().ExportBusy(slot)) << slot;

    // Slot 0 reports: its number 0 must not read as "nothing new".
    ExportProgress progress{0, 42, 0};
    // This progress is for slot 0 and is passed in through CommandData. The next TickSignal
    // delivers it once, and the tick after that has nothing left to report.
    controller.CommandData(cmdd::kExportProgress, &progress, sizeof progress);
    views.events.clear();
    controller.TickSignal();
    ASSERT_TRUE(views.Heard(evt::kExportProgress));
    views.events.clear();
    controller.TickSignal();
    EXPECT_FALSE(views.Heard(evt::kExportProgress)) << "delivered once";

    // Progress the job reports through the port; finishing frees the slot.
    exports.pending.push_back({0, 100, 1});
    // This report from the port ends the job, so slot 0 is no longer busy and End is called for
    // it. Cancelling slot 9, past the last slot 8, ends nothing, and the next export takes slot 0
    // again.
    controller.TickSignal();
    EXPECT_TRUE(views.Heard(evt::kExportProgress));
    EXPECT_FALSE(controller.Recordings().ExportBusy(0));
    EXPECT_EQ(exports.ended, std::vector<int>{0});
    controller.CommandParam(cmdi::kCancelExport, 9); // no such slot
    EXPECT_EQ(exports.ended, std::vector<int>{0});
    controller.CommandParam(cmdi::kExportRecording, 0);
    EXPECT_EQ(exports.started.back(), 0) << "the freed slot is taken first";
}

// After RecordAndStop and Pause, entry 0 is the recording and entry 1 the playing buffer. Entry 1
// (in use), entry 2 (past the end) and -1 are refused; only 0 starts an export.
TEST_F(RecordingTest, ExportIsRefusedForTheEntryBeingPlayedOrOutOfRange) {
    StartController();
    RecordAndStop();
    controller.Command(cmd::kPause); // the buffer is entry 1 and current, playing
    controller.CommandParam(cmdi::kExportRecording, 1);
    controller.CommandParam(cmdi::kExportRecording, 2);
    controller.CommandParam(cmdi::kExportRecording, -1);
    EXPECT_TRUE(exports.started.empty());
    controller.CommandParam(cmdi::kExportRecording, 0);
    EXPECT_EQ(exports.started, std::vector<int>{0});
}

// The end of a recording pauses playback and seeks one second before its length, never below zero.
// A 5000 ms length seeks to 4000; 600 ms and 1000 ms both seek to 0.
TEST_F(RecordingTest, TheEndOfAShortRecordingSeeksToItsStartNotBelowZero) {
    struct Case {
        uint32_t lengthMs;
        const char* seek;
    };
    for (const Case& c : {Case{600, "kernel.PlaySeekAbs 0"}, Case{1000, "kernel.PlaySeekAbs 0"},
                          Case{5000, "kernel.PlaySeekAbs 4000"}}) {
        SCOPED_TRACE(c.lengthMs);
        testing::Log caseLog;
        FakeKernel caseKernel{caseLog};
        FakeSource caseSource{caseLog};
        MemorySettings caseSettings;
        caseSettings.values["Telvana/movie path"] = folder.string();
        caseSource.SetChannels(2);
        TvController ct{caseKernel, caseSource, caseSettings, prompt};
        ASSERT_EQ(ct.Start(), TvController::kStarted);
        ct.Command(cmd::kRecord);
        ct.Command(cmd::kStop);
        ct.CommandParam(cmdi::kSelectList, -1); // the recordings
        ct.Command(cmd::kPlay);
        ASSERT_TRUE(ct.StateFlags() & state::kPlaying);
        caseKernel.status = {c.lengthMs, 0, c.lengthMs, 10, 1, 0};
        caseLog.clear();
        ct.TickSecond();
        std::vector<std::string> calls;
        for (const std::string& line : caseLog)
            if (line.rfind("kernel.Play", 0) == 0) calls.push_back(line);
        EXPECT_EQ(calls, (std::vector<std::string>{"kernel.PlayTrick 0", c.seek}));
        EXPECT_EQ(ct.StateFlags() & kSpeedBits, state::kPaused) << "the last second stays paused";
    }
}

// When the play position has caught up with the 8000 ms written, the player seeks back to 7000,
// one second behind, and resumes at 10. Rewinding at -10 that reaches position 0 turns to normal
// forward speed.
TEST_F(RecordingTest, TheWatchKeepsATimeShiftOneSecondBehindAndTurnsAtTheStart) {
    StartController();
    controller.Command(cmd::kPause);
    controller.Command(cmd::kPlay);
    kernel.status = {8000, 8000, 8000, 10, 1, 0};
    log.clear();
    controller.TickSecond();
    EXPECT_EQ(Calls("kernel.Play"), (std::vector<std::string>{"kernel.PlaySeekAbs 7000", "kernel.PlayTrick 10"}));

    controller.Command(cmd::kSlower); // -10
    kernel.status = {8000, 8000, 0, static_cast<uint32_t>(-10), 0, 1};
    log.clear();
    controller.TickSecond();
    EXPECT_EQ(Calls("kernel.Play"), std::vector<std::string>{"kernel.PlayTrick 10"});
    EXPECT_EQ(Flags() & kSpeedBits, state::kSpeed1);
}

// A seek with nothing playing makes no kernel call but still sends a position event. GoToEnd seeks
// to the largest 32-bit value and resumes at 10. A failed GoToStart seek makes no PlayTrick and
// stays paused.
TEST_F(RecordingTest, SeekContinuesAPausedPictureAndNeedsPlayback) {
    StartController();
    views.events.clear();
    controller.CommandParam(cmdi::kSeek, 500);
    EXPECT_TRUE(Calls("kernel.PlaySeekAbs").empty());
    EXPECT_TRUE(views.Heard(evt::kPlaybackPosition));

    controller.Command(cmd::kPause);
    log.clear();
    controller.Command(cmd::kGoToEnd);
    EXPECT_EQ(Calls("kernel.Play"),
              (std::vector<std::string>{"kernel.PlaySeekAbs 4294967295", "kernel.PlayTrick 10"}));
    kernel.seekResult = NXDVR_E_FAIL;
    controller.Command(cmd::kPause);
    log.clear();
    controller.Command(cmd::kGoToStart);
    EXPECT_EQ(Calls("kernel.Play"), std::vector<std::string>{"kernel.PlaySeekAbs 0"}) << "a failed seek stays paused";
    EXPECT_EQ(Flags() & kSpeedBits, state::kPaused);
}

// The hook fires only for commands that act. The seek with nothing playing, the failed seek and
// the Pause with no live television are left out. The seek shows up as its cmdi code in the same
// list as the cmd codes.
TEST_F(RecordingTest, ThePanelHearsEachPlayerCommandBeforeItActs) {
    std::vector<int> told;
    controller.Recordings().onPlayerCommand = [&told](int command) { told.push_back(command); };
    StartController();
    controller.CommandParam(cmdi::kSeek, 100); // nothing plays: no seek
    controller.Command(cmd::kPause);
    controller.Command(cmd::kPlay);
    controller.Command(cmd::kFaster);
    controller.CommandParam(cmdi::kSeek, 100);
    kernel.seekResult = NXDVR_E_FAIL;
    controller.CommandParam(cmdi::kSeek, 200); // failed: not told
    controller.Command(cmd::kGoToStart);
    controller.Command(cmd::kStop);
    controller.CommandParam(cmdi::kSelectList, -1); // no live television
    controller.Command(cmd::kPause);           // does nothing: not told
    EXPECT_EQ(told, (std::vector<int>{cmd::kPause, cmd::kPlay, cmd::kFaster, cmdi::kSeek, cmd::kGoToStart,
                                      cmd::kStop}));
}

// Only Show_A.TS and Show_B.TSP count as recordings. The "-1" tile and notes.txt are ignored, so
// the count is 2, and Record then adds entry 2 as the current entry.
TEST_F(RecordingTest, TheListComesFromTheFolderAndDeletingTheEntryInUseIsRefused) {
    for (const char* file : {"Show_A.TS", "Show_A.TS-1", "Show_B.TSP", "notes.txt"})
        std::ofstream((folder / file).string()) << "x";
    StartController();
    EXPECT_EQ(controller.Movies().count, 2) << "tiles and other files are no recordings";

    controller.Command(cmd::kRecord); // entry 2, current, recording
    log.clear();
    // Deleting the current recording is refused. Deleting entry 0 leaves two entries, and the new
    // recording moves up to index 1.
    controller.CommandParam(cmdi::kDeleteRecording, 2);
    EXPECT_TRUE(Calls("kernel.DeleteMovie").empty());
    controller.CommandParam(cmdi::kDeleteRecording, 0);
    ASSERT_EQ(Calls("kernel.DeleteMovie").size(), 1u);
    EXPECT_EQ(controller.Movies().count, 2);
    EXPECT_STREQ(controller.Movies().names[1], kernel.recPaths[0].substr(folder.string().size() + 1).c_str())
        << "later entries move up";
}

// Video shots are named after the channel plus a time stamp, and teletext shots after the channel
// plus the page name with '/' made '_'. Each shot uses its own format setting. A failed shot makes
// no SaveBitmap but still calls FreeBitmap.
TEST_F(RecordingTest, ScreenshotsAreNamedAfterTheChannelAndAlwaysFreed) {
    settings.values["Telvana/Video Screenshot Format"] = "2";
    settings.values["Telvana/Teletext Screenshot Format"] = "5";
    StartController();
    controller.Command(cmd::kScreenshot);
    controller.CommandParam(cmdi::kViewMode, 2);
    kernel.teletextName = "100/01";
    controller.Command(cmd::kScreenshot);
    kernel.screenshotResult = NXDVR_E_FAIL;
    controller.Command(cmd::kScreenshot);
    const std::vector<std::string> expected = {
        "kernel.VideoScreenShot",
        "kernel.SaveBitmap 2 85 Channel 1_2026-12-02_15_20_30_0007",
        "kernel.FreeBitmap",
        "kernel.TeletextScreenShot",
        "kernel.SaveBitmap 5 85 Channel 1_100_01",
        "kernel.FreeBitmap",
        "kernel.TeletextScreenShot",
        "kernel.FreeBitmap null",
    };
    std::vector<std::string> calls;
    for (const std::string& line : log)
        if (line.find("Shot") != std::string::npos || line.find("Bitmap") != std::string::npos) calls.push_back(line);
    EXPECT_EQ(calls, expected);
}

// Only words named in changeMask are applied and stored. timeshiftMb keeps 2000, and no timeshift
// size is written. The next Record passes format 2 to the kernel.
TEST_F(RecordingTest, RecordingSettingsApplyOnlyTheMaskedWords) {
    StartController();
    RecordingSettingsBlock block;
    block.changeMask = recmask::kTvFormat | recmask::kRemoveTimeShiftFile;
    block.tvFormat = 2;
    block.removeTimeShiftFile = 0;
    block.timeShiftMb = 7; // not in the mask
    controller.CommandData(cmdd::kApplyRecordingSettings, &block, sizeof block);
    EXPECT_EQ(controller.Settings().tvRecFormat, 2);
    EXPECT_EQ(controller.Settings().removeTsFile, 0);
    EXPECT_EQ(controller.Settings().timeshiftMb, 2000);
    EXPECT_EQ(settings.values["Telvana/Tv Rec Format"], "2");
    EXPECT_EQ(settings.values.count("Telvana/timeshift size"), 0u);
    controller.Command(cmd::kRecord);
    EXPECT_EQ(Calls("kernel.Rec ").back().substr(0, 14), "kernel.Rec 0 2");
}

} // namespace
} // namespace telvana::app
