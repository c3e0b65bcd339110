/*
 * Drives TvController through its public commands with fakes of the kernel, the stream source, the
 * settings store and the prompt, and checks the calls and view events that result. The kernel and
 * source fakes write into one shared log. Each ControllerTest builds the controller on these fakes
 * plus an EventRecorder that keeps what the controller announces. StartController starts it and
 * then empties every record, so a test sees only what it causes. Source state codes come in
 * through source.Emit, timer ticks through the Tick methods, and kernel notifications through the
 * callback the fake kernel kept. Cases that need other stored settings or fake answers build their
 * own kernel, source and controller with a private log.
 */
#include "epgorn/dvb_text.h"
#include "telvana/src/tv_controller.h"
#include "telvana/tests/fakes.h"
#include "utilon/home_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace telvana::app {
namespace {

using testing::EventRecorder;
using testing::FakeKernel;
using testing::FakePrompt;
using testing::FakeSource;
using testing::MemorySettings;

// Keeps the log lines that begin with prefix, in order.
std::vector<std::string> Only(const testing::Log& log, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : log)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

class ControllerTest : public ::testing::Test {
protected:
    ControllerTest() {
        // The movie path goes to the test's temporary folder, and the fake source offers ten
        // channels. In the fake, index i is the service named Channel i+1, as the name checks
        // below show.
        settings.values["Telvana/movie path"] = ::testing::TempDir();
        source.SetChannels(10);
    }
    // Starts with the channel list as set up; the log then holds only what
    // the test itself causes.
    void StartController() {
        // Every record is emptied after the start, including the fakes' lists of tunes, decoder
        // selections and volumes, so each later holds only the test's own calls.
        ASSERT_EQ(controller.Start(), TvController::kStarted);
        log.clear();
        source.tunes.clear();
        kernel.selections.clear();
        kernel.volumes.clear();
        views.events.clear();
    }
    // A service with two MPEG audio streams and an AC-3 stream.
    void GiveServiceThreeAudioStreams() {
        // PIDs 101 and 102 are the MPEG streams and 103 is the AC-3 one. Their languages deu, eng
        // and fra serve the language choice.
        source.info.video_pid[0] = 100;
        source.info.audio_pid[0] = 101;
        source.info.audio_pid[1] = 102;
        source.info.ac3_pid = 103;
        std::memcpy(source.info.audio_language[0], "deu", 3);
        std::memcpy(source.info.audio_language[1], "eng", 3);
        std::memcpy(source.info.audio_language[8], "fra", 3);
        std::fill(std::begin(source.info.audio_video_association), std::end(source.info.audio_video_association), 0);
    }
    _NXDVRSELDECODERINFO LastSelection() const {
        // With no selection yet, 9 comes back in every field, a value no expected selection uses.
        // A missing selection thus fails the check instead of reading an empty vector.
        return kernel.selections.empty() ? _NXDVRSELDECODERINFO{9, 9, 9, 9} : kernel.selections.back();
    }

    testing::Log log;
    FakeKernel kernel{log};
    FakeSource source{log};
    MemorySettings settings;
    FakePrompt prompt;
    TvController controller{kernel, source, settings, prompt};
    EventRecorder views{controller};
};

TEST_F(ControllerTest, StartUpBringsKernelUpBeforeTheStreamSourceAndTunesTheStoredChannel) {
    // A stored channel of 4 makes the first tune list 0, index 4.
    settings.values["Telvana/tv channel"] = "4";
    ASSERT_EQ(controller.Start(), TvController::kStarted);
    // The kernel is fully set up, with recorder, version, viewer and volume, before the source
    // registers its callbacks or is used at all.
    const std::vector<std::string> expected = {
        "kernel.Start 1 0 1",        "kernel.SetupRecorder", "kernel.GetDXVersion", "kernel.SetupViewer",
        "kernel.SetVolume 100",      "source.RegisterCallbacks", "source.Explore", "source.Connect 0",
        "source.AllowEpgScan 0",     "source.Tune 0 4",          "source.ProcessQueuedWork",
    };
    EXPECT_EQ(log, expected);
    EXPECT_EQ(controller.PreviousIndex(), 4) << "right after start the previous channel is the stored one";

    // The service's tables arrive: only now does the kernel get the stream,
    // in one tune (a stop before it would starve the decoder for its flush
    // wait).
    log.clear();
    source.info.video_pid[0] = 100;
    source.info.audio_pid[0] = 101;
    // On state code 3 the service tables are ready, and only then does the kernel get the stream
    // description with the PIDs and the service name.
    source.Emit(strevan::kStateServiceInfoReady);
    EXPECT_EQ(Only(log, "kernel.Tune"), (std::vector<std::string>{"kernel.TuneStream"}));
    EXPECT_EQ(kernel.lastDesc.videoPid, 100u);
    EXPECT_EQ(kernel.lastDesc.audioPid[0], 101u);
    EXPECT_STREQ(kernel.lastDesc.serviceName, "Channel 5");
    EXPECT_TRUE(views.Heard(evt::kPresentFollowing));
    EXPECT_TRUE(views.Heard(evt::kServiceInformation));

    log.clear();
    // Shut-down stops the kernel before it disconnects the source, and it stores the device name
    // and the current channel, still 4.
    controller.Shutdown();
    EXPECT_EQ(Only(log, "kernel."), std::vector<std::string>{"kernel.Stop"});
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "kernel.Stop");
    EXPECT_EQ(log[1], "source.Disconnect");
    EXPECT_EQ(settings.values["Telvana/last device"], "File input");
    EXPECT_EQ(settings.values["Telvana/tv channel"], "4");
}

// The log line of each tune carries the service name as broadcast: the
// sequences in one must reach the terminal as codes, not act on it
// (retitle the window, clear the screen, forge a log line).
TEST_F(ControllerTest, ServiceNameInTheLogCannotDriveTheTerminal) {
    source.favourites[0][0] = testing::Service("\x1B]0;owned\x07\x1B[2JNews\ntelvana: fake\xC2\x9B", 1);
    source.full = source.favourites[0];
    source.info.video_pid[0] = 100;
    ASSERT_EQ(controller.Start(), TvController::kStarted);
    ::testing::internal::CaptureStderr();
    source.Emit(strevan::kStateServiceInfoReady);
    // Only what the tune writes to standard error is captured.
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(logged.find("showing 1 "), std::string::npos) << logged;
    // The expected text is the name with every byte outside printable ASCII written as a
    // backslash, an x and two hex digits.
    EXPECT_NE(logged.find("\\x1B]0;owned\\x07\\x1B[2JNews\\x0Atelvana: fake\\xC2\\x9B"), std::string::npos) << logged;
    // Each captured byte must be printable ASCII or a newline, so the only newline left is the one
    // that ends a log line.
    for (const char c : logged) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7F)) << "byte " << int(byte) << " in " << logged;
    }
}

TEST_F(ControllerTest, StartResultFollowsWhatTheViewerMisses) {
    struct Case {
        const char* name;
        int video, audio, overlay;
        uint32_t version;
        int result;
    };
    // A missing video renderer, a missing overlay or an older framework version such as 0x80000
    // each stop the start. Only a started controller goes on to the stream source.
    const Case cases[] = {
        {"all there", 0, 0, 0, 0x90003, TvController::kStarted},
        // A machine without a sound card still watches television.
        {"no sound card", 0, 1, 0, 0x90003, TvController::kStarted},
        {"no overlay", 0, 0, 1, 0x90003, TvController::kNoMediaFramework},
        {"no video renderer", 1, 0, 0, 0x90003, TvController::kNoFilter},
        {"framework too old", 0, 0, 0, 0x80000, TvController::kNoMediaFramework},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Log caseLog;
        FakeKernel k(caseLog);
        FakeSource s(caseLog);
        k.missingVideo = c.video;
        k.missingAudio = c.audio;
        k.missingOverlay = c.overlay;
        k.frameworkVersion = c.version;
        TvController tv(k, s, settings, prompt);
        EXPECT_EQ(tv.Start(), c.result);
        // RegisterCallbacks is the first source call of a start, so its presence shows whether the
        // start reached the source.
        const bool sourceUsed = std::count(caseLog.begin(), caseLog.end(), "source.RegisterCallbacks") > 0;
        EXPECT_EQ(sourceUsed, c.result == TvController::kStarted);
    }
}

TEST_F(ControllerTest, ViewerAttachesToTheWindowAfterTheVolumeAndLetsGoBeforeTheKernelStops) {
    int surface = 0; // stands for the window's picture area; only its address travels
    controller.SetViewerWindow(&surface);
    std::vector<std::string> tuned;
    controller.onTuned = [&tuned](const char* name) { tuned.emplace_back(name); };
    ASSERT_EQ(controller.Start(), TvController::kStarted);
    EXPECT_TRUE(controller.ViewerAttached());
    std::vector<std::string> viewerAndVolume;
    for (const std::string& line : log)
        if (line.rfind("kernel.SetupViewer", 0) == 0 || line.rfind("kernel.SetVolume", 0) == 0)
            viewerAndVolume.push_back(line);
    // SetupViewer runs once without the window before the volume is set, and once with the window
    // after it.
    EXPECT_EQ(viewerAndVolume, (std::vector<std::string>{"kernel.SetupViewer", "kernel.SetVolume 100",
                                                         "kernel.SetupViewer window"}));
    // The window is attached before the source registers, so no tune can come before there is a
    // picture area.
    EXPECT_LT(std::find(log.begin(), log.end(), "kernel.SetupViewer window") - log.begin(),
              std::find(log.begin(), log.end(), "source.RegisterCallbacks") - log.begin())
        << "the picture area is in place before any channel is tuned";
    EXPECT_EQ(kernel.viewerWindows, (std::vector<void*>{nullptr, &surface}))
        << "the kernel is first told there is no window yet, then given the picture area";

    controller.ViewerGeometryChanged();
    EXPECT_EQ(Only(log, "kernel.UpdateViewer"), std::vector<std::string>{"kernel.UpdateViewer"});
    EXPECT_EQ(kernel.viewerWindows.back(), &surface);

    // Only a tune the kernel accepts announces the next picture.
    source.info.video_pid[0] = 100;
    source.Emit(strevan::kStateServiceInfoReady);
    // The first service info tunes with success and passes the name to onTuned. The second is
    // refused by the kernel and announces nothing.
    kernel.tuneResult = NXDVR_E_FAIL;
    source.Emit(strevan::kStateServiceInfoReady);
    EXPECT_EQ(tuned, std::vector<std::string>{"Channel 1"});

    log.clear();
    controller.Shutdown();
    const std::vector<std::string> kernelCalls = Only(log, "kernel.");
    // Shut-down makes exactly two kernel calls: SetupViewer lets the surface go, then Stop
    // follows.
    ASSERT_EQ(kernelCalls.size(), 2u);
    EXPECT_EQ(kernelCalls[0], "kernel.SetupViewer") << "the surface is let go while the kernel still runs";
    EXPECT_EQ(kernelCalls[1], "kernel.Stop");
    EXPECT_FALSE(controller.ViewerAttached());
    log.clear();
    // After shut-down the viewer counts as detached, so a geometry change sends nothing to the
    // kernel.
    controller.ViewerGeometryChanged();
    EXPECT_TRUE(Only(log, "kernel.").empty()) << "no geometry for a viewer that is gone";
}

TEST_F(ControllerTest, ViewerThatCannotBeBuiltLeavesTheProgramRunningWithoutPicture) {
    int surface = 0;
    controller.SetViewerWindow(&surface);
    // A failing SetupViewer with a window leaves the controller started but without a viewer.
    kernel.viewerResult = NXDVR_E_FAIL;
    ASSERT_EQ(controller.Start(), TvController::kStarted);
    EXPECT_FALSE(controller.ViewerAttached());
    log.clear();
    controller.ViewerGeometryChanged();
    controller.Shutdown();
    EXPECT_EQ(Only(log, "kernel."), std::vector<std::string>{"kernel.Stop"})
        << "neither geometry nor a teardown for a viewer that was never built";
}

TEST_F(ControllerTest, WithoutAWindowNoViewerIsBuilt) {
    ASSERT_EQ(controller.Start(), TvController::kStarted);
    EXPECT_FALSE(controller.ViewerAttached());
    // Even without a window, the kernel is told once that there is none.
    EXPECT_EQ(kernel.viewerWindows, std::vector<void*>{nullptr});
}

TEST_F(ControllerTest, StoredSettingsAreClampedAtStart) {
    struct Case {
        const char* tileKb;
        uint64_t tileBytes;
        const char* volume;
        uint32_t kernelVolume;
    };
    // Stored tile sizes in KiB are multiplied by 1024. Both 1473 and 40960001 fall back to 4044800
    // KiB, while 1474 and 40960000 are kept as given. A stored volume of 50 or below reaches the
    // kernel as 0, while 51 and 100 pass unchanged. The time-shift size is 2000 MiB in every case.
    const Case cases[] = {
        {"1473", 4044800ull * 1024, "50", 0},
        {"1474", 1474ull * 1024, "51", 51},
        {"40960000", 40960000ull * 1024, "100", 100},
        {"40960001", 4044800ull * 1024, "20", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tileKb);
        testing::Log caseLog;
        FakeKernel k(caseLog);
        FakeSource s(caseLog);
        MemorySettings store;
        store.values["Telvana/movie path"] = ::testing::TempDir();
        store.values["Telvana/rec tile size"] = c.tileKb;
        store.values["Telvana/volume"] = c.volume;
        TvController tv(k, s, store, prompt);
        ASSERT_EQ(tv.Start(), TvController::kStarted);
        EXPECT_EQ(k.recorder.tileSize, c.tileBytes);
        EXPECT_EQ(k.recorder.timeShiftSize, 2000ull * 1048576);
        ASSERT_FALSE(k.volumes.empty());
        EXPECT_EQ(k.volumes.front(), c.kernelVolume);
    }
}

TEST_F(ControllerTest, MenuKeysGoToTheOsdOnlyWhileAMenuIsOpen) {
    StartController();
    // Without a menu, channel up tunes index 1 and sends no osd::kUp.
    controller.Command(cmd::kChannelUp);
    EXPECT_EQ(source.tunes, std::vector<int>{1});
    EXPECT_FALSE(views.Heard(osd::kUp));
    controller.Command(cmd::kLeft);
    EXPECT_FALSE(views.Heard(osd::kLeft)) << "left reaches only an open menu";
    controller.Command(cmd::kUp);
    EXPECT_TRUE(views.Heard(osd::kUp)) << "up always goes out";

    bool menu = true;
    // menuOpen is asked on each key. With a menu open, the channel keys become menu keys, and a
    // digit goes to the menu with its value instead of starting a number entry.
    controller.menuOpen = [&menu] { return menu; };
    views.events.clear();
    source.tunes.clear();
    controller.Command(cmd::kChannelUp);
    controller.Command(cmd::kChannelPageDown);
    controller.Command(cmd::kLeft);
    controller.CommandParam(cmdi::kDigit, 7);
    EXPECT_TRUE(source.tunes.empty()) << "with a menu open the channel stays";
    EXPECT_EQ(views.Codes(), (std::vector<int>{osd::kUp, osd::kPageDown, osd::kLeft, osd::kDigit}));
    EXPECT_EQ(views.events.back().value, 7);
    EXPECT_FALSE(controller.NumberEntryActive());
    EXPECT_EQ(controller.Command(12345), 1) << "unknown codes are accepted and ignored";
}

TEST_F(ControllerTest, DigitsMakeAtMostThreeDigitNumbers) {
    // 200 channels, so that a three-digit number is in range.
    source.SetChannels(200);
    StartController();
    // The digits 1, 2 and 3 make 123, which is complete at three digits, so index 122 tunes when
    // the 4 arrives. The 4 then starts a new entry.
    for (int digit : {1, 2, 3, 4}) controller.CommandParam(cmdi::kDigit, digit);
    EXPECT_EQ(source.tunes, std::vector<int>{122}) << "the fourth digit completes 123";
    // The first tick after a digit keeps the entry open. The second ends it and tunes number 4,
    // which is index 3.
    controller.TickNumberEntry(); // the 4 was just typed
    EXPECT_EQ(source.tunes, std::vector<int>{122});
    controller.TickNumberEntry();
    EXPECT_EQ(source.tunes, (std::vector<int>{122, 3}));

    // With no entry in progress the timer does nothing.
    for (int i = 0; i < 4; ++i) controller.TickNumberEntry();
    EXPECT_EQ(source.tunes, (std::vector<int>{122, 3}));
}

TEST_F(ControllerTest, NumberEntryChoosesTheChannelOfTheNumber) {
    struct Case {
        std::vector<int> digits;
        int index;
    };
    // Number n tunes index n - 1. 0 tunes the first channel, while 42 and 999, beyond the ten
    // channels, tune the last one, index 9.
    const Case cases[] = {{{0}, 0}, {{5}, 4}, {{1, 0}, 9}, {{4, 2}, 9}, {{9, 9, 9}, 9}};
    StartController();
    for (const Case& c : cases) {
        source.tunes.clear();
        for (int digit : c.digits) controller.CommandParam(cmdi::kDigit, digit);
        controller.TickNumberEntry();
        controller.TickNumberEntry();
        EXPECT_EQ(source.tunes, std::vector<int>{c.index}) << "digits " << c.digits.size() << " first " << c.digits[0];
    }
}

TEST_F(ControllerTest, ChannelStepsWrapAndPreviousChannelReturns) {
    StartController();
    controller.Command(cmd::kChannelDown);
    controller.Command(cmd::kChannelUp);
    controller.CommandParam(cmdi::kSelectChannel, 9);
    controller.Command(cmd::kChannelPageUp);
    controller.CommandParam(cmdi::kSelectChannel, 3);
    controller.CommandParam(cmdi::kSelectChannel, 6);
    controller.CommandParam(cmdi::kSelectChannel, -1);
    controller.CommandParam(cmdi::kSelectChannel, -1);
    controller.CommandParam(cmdi::kSelectChannel, 10); // one past the end
    // From index 0, down wraps to 9 and up wraps back to 0. After selecting 9, page up wraps to 0.
    // Each -1 returns to the channel before, 6 to 3 and then 3 back to 6. Finally 10, one past the
    // end, tunes index 0, and that is what gets stored.
    EXPECT_EQ(source.tunes, (std::vector<int>{9, 0, 9, 0, 3, 6, 3, 6, 0}));
    EXPECT_EQ(settings.values["Telvana/tv channel"], "0");
}

TEST_F(ControllerTest, StoredIndexAtTheListEndAndEmptyListsStayInRange) {
    settings.values["Telvana/tv channel"] = "10"; // equals the count
    ASSERT_EQ(controller.Start(), TvController::kStarted);
    // A stored index equal to the count falls back to 0, and no view is ever shown the index past
    // the end.
    EXPECT_EQ(controller.Channels().currentIndex, 0);
    ASSERT_TRUE(views.Heard(evt::kCurrentChannel));
    for (const EventRecorder::Event& event : views.events)
        if (event.code == evt::kCurrentChannel) {
            EXPECT_EQ(event.value, 0) << "views were shown a channel past the end";
        }
    EXPECT_EQ(source.tunes, std::vector<int>{0});

    // An empty radio list beside a full TV list.
    testing::Log emptyLog;
    FakeKernel k(emptyLog);
    FakeSource s(emptyLog);
    // List 1 is the radio list, empty in the fake here. None of the channel commands below may
    // tune, and every index stays 0.
    settings.values["Telvana/favlist"] = "1";
    TvController tv(k, s, settings, prompt);
    ASSERT_EQ(tv.Start(), TvController::kStarted);
    tv.CommandParam(cmdi::kSelectChannel, -1);
    tv.Command(cmd::kChannelUp);
    tv.CommandParam(cmdi::kDigit, 3);
    tv.TickNumberEntry();
    tv.TickNumberEntry();
    EXPECT_EQ(tv.ListNumber(), 1);
    EXPECT_TRUE(s.tunes.empty());
    EXPECT_EQ(tv.Channels().count, 0);
    EXPECT_EQ(tv.Channels().currentIndex, 0);
    EXPECT_EQ(tv.PreviousIndex(), 0);
}

TEST_F(ControllerTest, ChannelChangesAreRefusedWhileRecording) {
    StartController();
    // While recording, channel steps and selections are refused, and the views are sent the
    // current channel again.
    controller.SetRecording(true, false);
    controller.Command(cmd::kChannelUp);
    controller.CommandParam(cmdi::kSelectChannel, 5);
    EXPECT_TRUE(source.tunes.empty());
    EXPECT_TRUE(views.Heard(evt::kCurrentChannel)) << "views are put back to the channel shown";
}

TEST_F(ControllerTest, AudioKeyCyclesModesThenStreams) {
    GiveServiceThreeAudioStreams();
    StartController();
    source.Emit(strevan::kStateServiceInfoReady);
    struct Step {
        int position, mode, audioSlot, ac3Slot;
    };
    // Each press turns the audio mode from 0 to 1 to 2, and after mode 2 it moves to the next
    // stream in mode 0. The AC-3 stream at position 2 is chosen with ac3Slot 0 and audioSlot -1,
    // and it sets the AC-3 flag. The next press goes back to position 0.
    const Step steps[] = {
        {0, 1, 0, -1}, {0, 2, 0, -1}, {1, 0, 1, -1}, {1, 1, 1, -1}, {1, 2, 1, -1},
        {2, 0, -1, 0}, // the AC-3 stream: its press moves on at once
        {0, 0, 0, -1},
    };
    for (const Step& step : steps) {
        controller.CommandParam(cmdi::kAudioKey, -1);
        EXPECT_EQ(controller.AudioPosition(), step.position);
        EXPECT_EQ(controller.AudioMode(), step.mode);
        const _NXDVRSELDECODERINFO selection = LastSelection();
        EXPECT_EQ(selection.audioSlot, step.audioSlot);
        EXPECT_EQ(selection.ac3Slot, step.ac3Slot);
        EXPECT_EQ(selection.audioMode, step.mode);
        EXPECT_EQ((controller.StateFlags() & state::kAc3) != 0, step.ac3Slot == 0);
    }
    // While recording only the mode turns.
    controller.SetRecording(true, false);
    // While recording, the stream stays at position 0 and only the mode turns, wrapping from 2 to
    // 0.
    for (int expected : {1, 2, 0}) {
        controller.CommandParam(cmdi::kAudioKey, -1);
        EXPECT_EQ(controller.AudioMode(), expected);
        EXPECT_EQ(controller.AudioPosition(), 0);
    }
}

TEST_F(ControllerTest, AudioPositionsOutsideTheListSelectTheFirst) {
    GiveServiceThreeAudioStreams();
    StartController();
    // Only 2, a valid position, is kept; -1, 3 and -100 select position 0. Position 2 is the AC-3
    // stream, hence audioSlot -1 there.
    for (int position : {2, -1, 3, -100}) {
        controller.CommandParam(cmdi::kSelectAudio, position);
        const int expected = position == 2 ? 2 : 0;
        EXPECT_EQ(controller.AudioPosition(), expected) << position;
        EXPECT_EQ(LastSelection().audioSlot, expected == 2 ? -1 : 0) << position;
    }
}

TEST_F(ControllerTest, LanguageChoiceSelectsTheMatchingStreamAndYellowCycles) {
    GiveServiceThreeAudioStreams();
    StartController();
    source.Emit(strevan::kStateServiceInfoReady);
    char english[3] = {'e', 'n', 'g'};
    // eng is the second stream's language, so position 1 is chosen. Yellow then steps on to the
    // AC-3 stream and wraps to 0.
    controller.CommandData(cmdd::kSelectAudioLanguage, english, 3);
    EXPECT_EQ(controller.AudioPosition(), 1);
    EXPECT_EQ(LastSelection().audioSlot, 1);
    controller.Command(cmd::kYellow);
    EXPECT_EQ(controller.AudioPosition(), 2);
    EXPECT_EQ(LastSelection().audioSlot, -1);
    EXPECT_EQ(LastSelection().ac3Slot, 0);
    controller.Command(cmd::kYellow);
    EXPECT_EQ(controller.AudioPosition(), 0);
    EXPECT_EQ(LastSelection().audioSlot, 0);

    char unknown[3] = {'x', 'y', 'z'};
    // A language that no stream has leaves the position as it was.
    controller.CommandData(cmdd::kSelectAudioLanguage, unknown, 3);
    EXPECT_EQ(controller.AudioPosition(), 0);
}

TEST_F(ControllerTest, CycleAudioModeReportsTheWrap) {
    StartController();
    struct Step {
        int in, mode, out;
    };
    // Each command turns the mode, and the int sent in comes back as 1 when the mode wrapped to 0
    // and as 0 otherwise. Sending -1 leaves the mode at 0 and returns 1, while 5 advances the mode
    // as 0 does.
    const Step steps[] = {{0, 1, 0}, {0, 2, 0}, {0, 0, 1}, {-1, 0, 1}, {5, 1, 0}};
    for (const Step& step : steps) {
        int value = step.in;
        controller.CommandData(cmdd::kCycleAudioMode, &value, sizeof value);
        EXPECT_EQ(controller.AudioMode(), step.mode);
        EXPECT_EQ(value, step.out);
    }
}

TEST_F(ControllerTest, VolumeStepsStayWithinFiftyToHundred) {
    constexpr int kSet = -100; // command 2 with `set`
    struct Case {
        int start;
        int command;
        int volume;
        std::vector<uint32_t> kernel; // what SetVolume got during the command
        int set = 0;
    };
    // Steps move 2 units: 50 up gives 52, and 51 or 52 down gives 50. At 50 the kernel gets 0, so
    // the bottom of the range is silent. A step that would leave the range from 50 to 100 calls
    // nothing. A set value is clamped, so 20 gives 50 and 300 gives 100.
    const Case cases[] = {
        {50, cmd::kVolumeUp, 52, {52}},   {51, cmd::kVolumeDown, 50, {0}}, {52, cmd::kVolumeDown, 50, {0}},
        {99, cmd::kVolumeUp, 100, {100}}, {100, cmd::kVolumeUp, 100, {}}, {50, cmd::kVolumeDown, 50, {}},
        {80, kSet, 50, {0}, 20},          {80, kSet, 100, {100}, 300},     {80, kSet, 51, {51}, 51},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.start << " command " << c.command);
        testing::Log caseLog;
        FakeKernel k(caseLog);
        FakeSource s(caseLog);
        MemorySettings store;
        store.values["Telvana/movie path"] = ::testing::TempDir();
        store.values["Telvana/volume"] = std::to_string(c.start);
        TvController tv(k, s, store, prompt);
        ASSERT_EQ(tv.Start(), TvController::kStarted);
        // The volumes set during the start are dropped, so the list holds only the command's
        // calls.
        k.volumes.clear();
        if (c.command == kSet) {
            tv.CommandParam(cmdi::kSetVolume, c.set);
        } else {
            tv.Command(c.command);
        }
        EXPECT_EQ(tv.Volume(), c.volume);
        EXPECT_EQ(k.volumes, c.kernel);
        // The stored volume is checked only for steps that reached the kernel.
        if (!c.kernel.empty() && c.command != kSet) {
            EXPECT_EQ(store.values["Telvana/volume"], std::to_string(c.volume));
        }
    }
}

TEST_F(ControllerTest, MuteDeselectsAc3AndUnmuteBringsItBack) {
    GiveServiceThreeAudioStreams();
    StartController();
    controller.CommandParam(cmdi::kSelectAudio, 2); // the AC-3 stream
    ASSERT_EQ(LastSelection().ac3Slot, 0);

    // Muting sets volume 0 and deselects the AC-3 stream, and unmuting restores both at volume
    // 100.
    controller.Command(cmd::kMute);
    EXPECT_TRUE(controller.StateFlags() & state::kMuted);
    EXPECT_EQ(LastSelection().ac3Slot, -1);
    EXPECT_EQ(kernel.volumes.back(), 0u);
    EXPECT_TRUE(views.Heard(evt::kStateChanged));

    controller.Command(cmd::kMute);
    EXPECT_FALSE(controller.StateFlags() & state::kMuted);
    EXPECT_EQ(LastSelection().ac3Slot, 0);
    EXPECT_EQ(kernel.volumes.back(), 100u);

    controller.Command(cmd::kMute);
    // From 100, a step down while muted first unmutes, which gives 98 and brings AC-3 back.
    controller.Command(cmd::kVolumeDown); // a volume step unmutes first
    EXPECT_FALSE(controller.StateFlags() & state::kMuted);
    EXPECT_EQ(LastSelection().ac3Slot, 0);
    EXPECT_EQ(kernel.volumes.back(), 98u);
}

// Sound and stream selection are separate concerns: the selection must
// follow every way the mute changes, including a volume set from a view
// (which sends no selection of its own) and a re-tune while muted.
TEST_F(ControllerTest, SelectionsAfterAMuteChangeFollowTheMute) {
    GiveServiceThreeAudioStreams();
    StartController();
    controller.Command(cmd::kMute);
    // The tune made while muted puts PID 103 in the stream description but leaves it out of the
    // selection.
    controller.CommandParam(cmdi::kSelectAudio, 2); // the AC-3 stream, tuned while muted
    ASSERT_EQ(kernel.lastDesc.ac3Pid[0], 103u);
    EXPECT_EQ(LastSelection().ac3Slot, -1);

    const size_t selectionsBefore = kernel.selections.size();
    // A set volume ends the mute but sends no selection. The next selection, made by hiding the
    // viewer (video -1), must include AC-3 again.
    controller.CommandParam(cmdi::kSetVolume, 80);
    EXPECT_FALSE(controller.StateFlags() & state::kMuted);
    EXPECT_EQ(kernel.selections.size(), selectionsBefore);
    controller.SetViewerVisible(false);
    EXPECT_EQ(LastSelection().video, -1);
    EXPECT_EQ(LastSelection().ac3Slot, 0) << "the volume set ended the mute for the selection too";
}

TEST_F(ControllerTest, SignalWatchReportsChangesOnly) {
    StartController();
    ASSERT_EQ(source.dataFlow, -1) << "a switch leaves the flow unknown";
    struct Tick {
        uint32_t packets;
        int event; // -1 none
    };
    // Only changes are reported: the first 0 gives no signal, the second 0 nothing, 7 signal back,
    // 3 nothing, and 0 again no signal.
    const Tick ticks[] = {{0, evt::kNoSignal}, {0, -1}, {7, evt::kSignalBack}, {3, -1}, {0, evt::kNoSignal}};
    for (const Tick& tick : ticks) {
        views.events.clear();
        source.pendingPackets = tick.packets;
        controller.TickSignal();
        const bool noSignal = views.Heard(evt::kNoSignal), back = views.Heard(evt::kSignalBack);
        EXPECT_EQ(noSignal, tick.event == evt::kNoSignal) << tick.packets;
        EXPECT_EQ(back, tick.event == evt::kSignalBack) << tick.packets;
    }
    // With data flowing, a switch to a channel that has data reports it back.
    source.pendingPackets = 5;
    controller.TickSignal();
    // A channel switch sets the flow back to unknown, so data on the new channel is reported as
    // back even though data flowed before the switch.
    controller.Command(cmd::kChannelUp);
    views.events.clear();
    source.pendingPackets = 5;
    controller.TickSignal();
    EXPECT_TRUE(views.Heard(evt::kSignalBack));
}

TEST_F(ControllerTest, PacketsReachTheKernelOnlyWhileItRuns) {
    StartController();
    source.Deliver(7);
    // The seven packets delivered while the kernel runs all reach it.
    EXPECT_EQ(kernel.packetsSent, 7u);
    controller.Shutdown();
    source.Deliver(5); // the data thread may still deliver while the program ends
    EXPECT_EQ(kernel.packetsSent, 7u);
}

TEST_F(ControllerTest, TeletextPageIsFetchedOnTheTickAfterTheKernelFlagsIt) {
    StartController();
    // The fake kernel keeps the notify callback and context that the controller gave it.
    ASSERT_NE(kernel.notify, nullptr);
    int parameter = 0;
    // An EPG notification sets no teletext flag.
    kernel.notify(NXDVR_NOTIFY_EPG_FIRST, &parameter, kernel.notifyContext);
    controller.TickTeletext();
    EXPECT_FALSE(views.Heard(evt::kTeletextPage)) << "only teletext notifications set the flag";

    kernel.notify(NXDVR_NOTIFY_TELETEXT, &parameter, kernel.notifyContext);
    // A failed fetch leaves the flag set, so the next tick tries again.
    kernel.teletextResult = NXDVR_E_FAIL;
    controller.TickTeletext();
    EXPECT_FALSE(views.Heard(evt::kTeletextPage));
    kernel.teletextResult = 0;
    controller.TickTeletext(); // the flag survived the failed fetch
    EXPECT_TRUE(views.Heard(evt::kTeletextPage));
    views.events.clear();
    controller.TickTeletext();
    EXPECT_FALSE(views.Heard(evt::kTeletextPage)) << "one page per notification";
    EXPECT_EQ(kernel.parametersFreed, 2) << "every notification's parameter goes back to the kernel";
}

// Keeps the event entries of every event 1537 (none for one without data).
class EventListListener final : public ControlHub {
public:
    // A child hub of the controller, so it hears the controller's notifications. Each event list
    // is stored as entries, the byte size divided by the entry size, and null data gives an empty
    // list.
    explicit EventListListener(ControlHub& parent) : ControlHub(&parent) {}
    void OnNotify(uint32_t, int event, const void* data, int size) override {
        if (event != evt::kEpgEventList) return;
        const auto* entries = static_cast<const _EPG_SCHEDULE_ENTRY*>(data);
        lists.emplace_back(entries, entries + (data ? size / static_cast<int>(sizeof(_EPG_SCHEDULE_ENTRY)) : 0));
    }
    std::vector<std::vector<_EPG_SCHEDULE_ENTRY>> lists;
};

// The event list goes out on a tick only once the guide has events, and only once per refresh. In
// each entry, the low three flag bits are replaced by the timer list's marks.
TEST_F(ControllerTest, TheGuidesEventsReachTheViewsOnceTheGuideHasThemWithTheirTimerMarks) {
    StartController();
    EventListListener listener(controller);
    controller.TickTeletext();
    EXPECT_TRUE(listener.lists.empty()) << "the guide has no events yet";

    source.events.resize(2);
    for (size_t i = 0; i < source.events.size(); ++i) {
        source.events[i].in_use = 1;
        source.events[i].event_id = static_cast<uint16_t>(10 + i);
        // 0x2 | 0x5 is 0x7, so all three low bits start set, and the controller must clear them
        // for events that no timer covers.
        source.events[i].flags = 0x2 | 0x5; // running status bits and stale marks alike
    }
    controller.TickTeletext();
    ASSERT_EQ(listener.lists.size(), 1u);
    ASSERT_EQ(listener.lists[0].size(), 2u);
    EXPECT_EQ(listener.lists[0][1].event_id, 11);
    EXPECT_EQ(listener.lists[0][0].flags & 0x7u, 0u) << "no timer covers it: the marks are the timer list's";
    controller.TickTeletext();
    EXPECT_EQ(listener.lists.size(), 1u) << "once per refresh";

    // Asking for schedule 2 first sends an empty list, and the next tick refills it.
    controller.CommandParam(cmdi::kEpgSchedule, 2);
    ASSERT_EQ(listener.lists.size(), 2u);
    EXPECT_TRUE(listener.lists[1].empty()) << "asked for anew: the lists are emptied first";
    controller.TickTeletext();
    ASSERT_EQ(listener.lists.size(), 3u);
    EXPECT_EQ(listener.lists[2].size(), 2u);

    // Selecting index 3 empties the list once and the tick refreshes it, which adds two more lists
    // for five in all.
    controller.CommandParam(cmdi::kSelectChannel, 3);
    controller.TickTeletext();
    ASSERT_EQ(listener.lists.size(), 5u) << "a channel switch empties the list and refreshes it";
    EXPECT_TRUE(listener.lists[3].empty());
    EXPECT_EQ(listener.lists[4].size(), 2u);
}

TEST_F(ControllerTest, ConnectCommandReportsTheDeviceAndDisconnectEndsLive) {
    StartController();
    // Device -1 disconnects: the event carries -1, and tuning stops working.
    controller.CommandParam(cmdi::kConnectDevice, -1);
    EXPECT_FALSE(controller.DeviceConnected());
    EXPECT_FALSE(controller.StateFlags() & state::kLive);
    ASSERT_TRUE(views.Heard(evt::kDeviceConnected));
    EXPECT_EQ(views.events.back().value, -1);
    controller.Command(cmd::kChannelUp);
    EXPECT_TRUE(source.tunes.empty()) << "no device, no tuning";

    views.events.clear();
    // A connect answer of 0 counts as failure and is still reported as -1. An answer of 1
    // connects, reports device 0 and tunes the stored index 0.
    source.connectResult = 0;
    controller.CommandParam(cmdi::kConnectDevice, 0);
    EXPECT_FALSE(controller.DeviceConnected());
    EXPECT_EQ(views.events.back().value, -1);

    views.events.clear();
    source.connectResult = 1;
    controller.CommandParam(cmdi::kConnectDevice, 0);
    EXPECT_TRUE(controller.DeviceConnected());
    EXPECT_EQ(views.events.back().code, evt::kDeviceConnected);
    EXPECT_EQ(views.events.back().value, 0);
    EXPECT_EQ(source.tunes, std::vector<int>{0}) << "connecting tunes the stored channel";
}

TEST_F(ControllerTest, ExportProgressAcceptsNineSlots) {
    StartController();
    // Slots 0 to 8 are kept, each with percent 40 plus the slot, while -1, 9 and 1000 are ignored.
    // Cancelling 8 clears that slot, and cancelling 9 does nothing.
    for (int slot : {-1, 0, 8, 9, 1000}) {
        ExportProgress progress{slot, 40 + slot, 0};
        controller.CommandData(cmdd::kExportProgress, &progress, sizeof progress);
    }
    EXPECT_EQ(controller.Export(0).percent, 40);
    EXPECT_EQ(controller.Export(8).percent, 48);
    for (int slot = 1; slot < 8; ++slot) EXPECT_EQ(controller.Export(slot).percent, 0) << slot;
    controller.CommandParam(cmdi::kCancelExport, 8);
    controller.CommandParam(cmdi::kCancelExport, 9);
    EXPECT_EQ(controller.Export(8).percent, 0);
}

TEST_F(ControllerTest, ExitAsksOnlyForARecordingOrAPendingTimer) {
    StartController();
    int closes = 0;
    controller.onCloseRequest = [&closes] { ++closes; };
    struct Case {
        bool recording, timeShift;
        int timers;
        bool asks;
    };
    // Only a plain recording or a pending timer asks; a recording with time-shift set does not.
    // Without a question the close always comes, and with one it comes only when the answer is
    // yes.
    const Case cases[] = {
        {false, false, 0, false}, {true, true, 0, false}, {true, false, 0, true}, {false, false, 1, true}};
    for (const Case& c : cases) {
        controller.SetRecording(c.recording, c.timeShift);
        controller.SetPendingTimers(c.timers);
        for (bool answer : {false, true}) {
            prompt.questions.clear();
            prompt.answer = answer;
            const int before = closes;
            controller.Command(cmd::kExit);
            EXPECT_EQ(!prompt.questions.empty(), c.asks);
            EXPECT_EQ(closes - before, (!c.asks || answer) ? 1 : 0);
        }
    }
}

TEST_F(ControllerTest, UnpluggedReceiverIsReconnectedWhenItReturns) {
    StartController();
    controller.OnDeviceRemoved("/dev/other");
    EXPECT_TRUE(controller.DeviceConnected());
    // The removed path in upper case still matches the connected device, so the comparison as
    // tested ignores case, while an unrelated path changes nothing. Removal stops the kernel's
    // tune once, and arrival reconnects and tunes index 0.
    controller.OnDeviceRemoved("/DEV/FAKE0");
    EXPECT_FALSE(controller.DeviceConnected());
    EXPECT_FALSE(controller.StateFlags() & state::kLive);
    EXPECT_EQ(Only(log, "kernel.TuneStop").size(), 1u);
    controller.OnDeviceArrived("/dev/fake0");
    EXPECT_TRUE(controller.DeviceConnected());
    EXPECT_EQ(source.tunes, std::vector<int>{0});
    EXPECT_EQ(views.events.back().code, evt::kDeviceConnected);
    EXPECT_EQ(views.events.back().value, 0);
}

TEST_F(ControllerTest, FirstStartWithoutChannelsScansThenTunesTheFirst) {
    // With no channels the start tunes nothing, and the finished scan is what fills the list.
    source.SetChannels(0);
    StartController();
    EXPECT_TRUE(source.tunes.empty());
    source.SetChannels(3);
    source.favourites[0].clear(); // the scan fills the channel list only
    log.clear();
    source.Emit(strevan::kStateScanFinished);
    // After a finished scan, the controller writes list 0 from the scanned channels, then
    // announces the list and tunes the first of the three.
    EXPECT_EQ(Only(log, "source.SetFavChannelList"), std::vector<std::string>{"source.SetFavChannelList 0"});
    EXPECT_EQ(controller.Channels().count, 3);
    EXPECT_EQ(source.tunes, std::vector<int>{0});
    EXPECT_TRUE(views.Heard(evt::kChannelList));
}

TEST_F(ControllerTest, AScanWhoseListCouldNotBeSavedSaysWhyAndAStoppedOneSaysNothing) {
    struct Case {
        const char* name;
        int code;
        int saveError;
        const char* message; // null: none
    } const cases[] = {
        {"saved", strevan::kStateScanFinished, 0, nullptr},
        {"disk full", strevan::kStateScanFinished, ENOSPC,
         "The channel list could not be saved: No space left on device. The previous list is kept."},
        {"file-size limit", strevan::kStateScanFinished, EFBIG,
         "The channel list could not be saved: File too large. The previous list is kept."},
        {"stopped", strevan::kStateScanStopped, ENOSPC, nullptr},
    };
    StartController();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompt.messages.clear();
        views.events.clear();
        source.scanSaveError = c.saveError;
        source.Emit(c.code);
        EXPECT_EQ(prompt.messages, c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
        EXPECT_TRUE(views.Heard(evt::kScanProgress));
    }
}

// A service whose tables the receiver already has (another service of the
// same transponder was watched) reaches the kernel within the switch, after
// the switch's own steps, not a timer tick later; without them the kernel
// waits for state code 3. Work still queued after shut-down is dropped.
TEST_F(ControllerTest, TablesTheReceiverHasReachTheKernelWithinTheSwitch) {
    StartController();
    source.info.video_pid[0] = 100;
    const auto path = [this] {
        std::vector<std::string> out;
        for (const std::string& line : log)
            if (line.rfind("source.Tune", 0) == 0 || line.rfind("source.ProcessQueuedWork", 0) == 0 ||
                line.rfind("kernel.Tune", 0) == 0)
                out.push_back(line);
        return out;
    };
    // With the tables already queued, the switch tunes, runs the queued work and hands the stream
    // to the kernel, all within the one command.
    source.tablesQueued = true;
    controller.CommandParam(cmdi::kSelectChannel, 3);
    EXPECT_EQ(path(), (std::vector<std::string>{"source.Tune 0 3", "source.ProcessQueuedWork", "kernel.TuneStream"}));
    EXPECT_TRUE(controller.StateFlags() & state::kLive);
    EXPECT_STREQ(kernel.lastDesc.serviceName, "Channel 4");

    log.clear();
    // Without queued tables, the switch gives the kernel nothing until state code 3 arrives.
    controller.CommandParam(cmdi::kSelectChannel, 4);
    EXPECT_EQ(Only(log, "kernel.Tune"), std::vector<std::string>{});

    controller.Shutdown();
    log.clear();
    // After shut-down, queued work must reach neither fake.
    source.tablesQueued = true;
    controller.ProcessSourceWork();
    EXPECT_TRUE(log.empty());
}

TEST_F(ControllerTest, RadioListFallsBackToNoneWithoutRadioServices) {
    StartController();
    // With no radio services, asking for list 1 leaves no list (-1), ends live viewing and tells
    // the views.
    source.radioAvailable = 0;
    controller.CommandParam(cmdi::kSelectList, 1);
    EXPECT_EQ(controller.ListNumber(), -1);
    EXPECT_FALSE(controller.StateFlags() & state::kLive);
    EXPECT_TRUE(views.Heard(evt::kLiveEnded));
    controller.CommandParam(cmdi::kSelectList, -2); // none -> TV
    EXPECT_EQ(controller.ListNumber(), 0);
    EXPECT_EQ(settings.values["Telvana/favlist"], "0");
}

// Without a usable HOME the recordings go below our own home folder, never
// into a shared folder such as /tmp that another user could have made first.
TEST(ControllerSettingsTest, DefaultRecordingsFolderFollowsHomeAndNeverFallsBackToASharedFolder) {
    // HOME is saved here and put back at the end, set or unset as it was.
    const char* saved = std::getenv("HOME");
    const std::string savedHome = saved ? saved : "";
    struct Case {
        const char* home; // null: unset
        std::string expected;
    };
    // The fallback is whatever utilon::homeFolder reports, followed by /Videos/Telvana/.
    const std::string ours = utilon::homeFolder() + "/Videos/Telvana/";
    // Only an absolute HOME is used; an unset, empty or relative value falls back.
    const Case cases[] = {
        {"/home/viewer", "/home/viewer/Videos/Telvana/"},
        {nullptr, ours},
        {"", ours},
        {"relative/home", ours},
    };
    for (const Case& c : cases) {
        if (c.home) ::setenv("HOME", c.home, 1);
        else ::unsetenv("HOME");
        MemorySettings store;
        FakePrompt prompt;
        EXPECT_EQ(ReadControllerSettings(store, prompt).moviePath, c.expected) << (c.home ? c.home : "(unset)");
    }
    if (saved) ::setenv("HOME", savedHome.c_str(), 1);
    else ::unsetenv("HOME");
}

// Channel names and titles without a selector byte follow the setting; a
// name the decoder does not know leaves the guide's default.
TEST(ControllerSettingsTest, DefaultTextTableSettingDecidesHowTextsWithoutSelectorRead) {
    const uint8_t acuteE[] = {0xC2, 'e'}; // é in ISO 6937, "Âe" in ISO 8859-9
    struct Case {
        const char* value; // null: not in the file
        const char* decoded;
    };
    const Case cases[] = {
        {nullptr, "\u00C2e"}, {"6937", "\u00E9"}, {"8859-1", "\u00C2e"}, {"utf-8", "\uFFFDe"}, {"koi8", "\u00C2e"},
    };
    for (const Case& c : cases) {
        // Each case starts from the UTF-8 table, which reads the pair as a replacement character
        // followed by e. Any other result therefore shows that ReadControllerSettings installed a
        // table, and with the value missing or unknown it installs the guide's default.
        epgorn::SetDefaultTextTable(epgorn::TextTable{epgorn::TextTable::Kind::kUtf8, 0});
        MemorySettings store;
        if (c.value) store.values["Telvana/Default Text Table"] = c.value;
        FakePrompt prompt;
        ReadControllerSettings(store, prompt);
        EXPECT_EQ(epgorn::DvbTextToUtf8(acuteE, sizeof acuteE), c.decoded) << (c.value ? c.value : "(unset)");
    }
    // The guide's default table is put back so that later tests decode as usual.
    epgorn::SetDefaultTextTable(epgorn::kGuideDefaultTextTable);
}

} // namespace
} // namespace telvana::app
