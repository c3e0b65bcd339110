// The controller's timer recordings on a fixed "now", with fakes of the
// kernel, the stream source and the recording control: a due timer tunes
// its channel and records once the kernel has the service, a timer that ran
// out stops its own recording, what ran before a timer is ended without
// taking the timer with it, and the timer commands change the list and
// Timers.conf.
#include "telvana/src/tv_controller.h"
#include "telvana/tests/fakes.h"
#include "telvana/tests/timer_fakes.h"
#include "telvana/timers/timers_file.h"
#include "utilon/dates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace telvana::app {
namespace {

namespace fs = std::filesystem;
using testing::EventRecorder;
using testing::FakeKernel;
using testing::FakePrompt;
using testing::FakeSource;
using testing::FakeTimerRecorder;
using testing::MemorySettings;
using timers::TimerRecord;

// Every moment in these tests falls in the same month of the same year, so only the day and the
// clock time vary. DateToUL turns them into the controller's time value.
uint32_t At(uint32_t day, uint32_t hour, uint32_t minute, uint32_t second = 0) {
    return DateToUL(2026, 12, day, hour, minute, second);
}

// Keeps the log lines that start with prefix, in order. An rfind at position 0 can only match at
// the start of the line.
std::vector<std::string> Only(const testing::Log& log, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : log)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

// A once timer on service `serviceId` (channel serviceId - 1 of the fake's
// list) for 20:00-21:00 on Tuesday 15 December 2026.
TimerRecord EveningTimer(uint16_t serviceId, int list = 0) {
    // The record is value-initialised, so fields not set here are zero. The minute is 0, so the
    // timer starts at 20:00 on day 15 and, lasting 3600 seconds, ends at 21:00.
    TimerRecord timer{};
    timer.serviceId = serviceId;
    timer.list = list;
    timer.year = 2026;
    timer.month = 12;
    timer.day = 15;
    timer.hour = 20;
    timer.duration = 3600;
    timer.flags = timers::timer_flag::kOnce;
    const std::string name = "Channel " + std::to_string(serviceId);
    // Names and titles are counted strings: a length byte, then that many characters, with no
    // terminator.
    timer.serviceName[0] = static_cast<uint8_t>(name.size());
    std::memcpy(timer.serviceName + 1, name.data(), name.size());
    timer.title[0] = 4;
    std::memcpy(timer.title + 1, "News", 4);
    return timer;
}

class TimerControlTest : public ::testing::Test {
protected:
    TimerControlTest() {
        fs::create_directories(folder);
        // The timers file lives in a folder of this process alone, which the destructor removes.
        controller.Timers().UseFile(timersPath);
        settings.values["Telvana/movie path"] = ::testing::TempDir();
        source.SetChannels(10);
        // These give the fake source a video and an audio stream to report with the tuned service.
        source.info.video_pid[0] = 100;
        source.info.audio_pid[0] = 101;
        // The fake recorder takes the place of the kernel's recording control, so recordings show
        // up as recorder. lines in the log. The last test builds a controller without it.
        controller.SetTimerRecorder(&recorder);
        // The controller reads the time through this lambda, so TickAt sets the clock by writing
        // now.
        controller.Timers().now = [this] { return now; };
        // The fixed second and millisecond give the _07_0042 part of each expected recording name.
        controller.Timers().secondAndMillisecond = [] { return std::pair<uint32_t, uint32_t>{7, 42}; };
    }
    ~TimerControlTest() override { fs::remove_all(folder); }

    void Start() {
        ASSERT_EQ(controller.Start(), TvController::kStarted);
        // State code 3 for the start channel completes the start-up tune, so its calls are cleared
        // with the rest below.
        source.Emit(strevan::kStateServiceInfoReady); // the start channel is on
        log.clear();
        views.events.clear();
    }
    void Add(const TimerRecord& timer) {
        TimerRecord copy = timer;
        // CommandData takes a pointer to writable data, hence the copy of the const argument. 1 is
        // the answer for an accepted timer.
        ASSERT_EQ(controller.CommandData(cmdd::kAddTimer, &copy, sizeof copy), 1);
    }
    void TickAt(uint32_t when) {
        now = when;
        controller.TickSecond();
    }
    // The kernel gets the tuned service (state code 3 of the stream source).
    void KernelTuned() { source.Emit(strevan::kStateServiceInfoReady); }
    // Only the two recording bits of the state flags are compared, so other state cannot disturb
    // the checks.
    uint32_t Flags() const { return controller.StateFlags() & (state::kRecording | state::kTimeShift); }

    // Noon of the timer's day, hours before the timer is due.
    uint32_t now = At(15, 12, 0);
    // Of this process alone: the test cases run side by side.
    const fs::path folder = fs::path(::testing::TempDir()) / ("timer_control_" + std::to_string(::getpid()));
    const std::string timersPath = (folder / "Timers.conf").string();
    testing::Log log;
    FakeKernel kernel{log};
    FakeSource source{log};
    MemorySettings settings;
    FakePrompt prompt;
    FakeTimerRecorder recorder{log};
    TvController controller{kernel, source, settings, prompt};
    EventRecorder views{controller};
};

TEST_F(TimerControlTest, DueTimerTunesItsChannelRecordsWhenTunedAndStopsAfterItsWindow) {
    Start();
    Add(EveningTimer(5));
    log.clear();

    // One second before 19:55 nothing tunes. At 19:55, five minutes before the 20:00 start, the
    // timer is due and tunes list 0, index 4, which is service 5.
    TickAt(At(15, 19, 54, 59));
    EXPECT_TRUE(Only(log, "source.Tune").empty());
    TickAt(At(15, 19, 55));
    EXPECT_EQ(Only(log, "source.Tune"), std::vector<std::string>{"source.Tune 0 4"});
    EXPECT_TRUE(Only(log, "recorder.").empty()) << "nothing records before the kernel has the service";
    EXPECT_TRUE(views.Heard(evt::kEpgEventList));

    KernelTuned();
    // The recording name joins the service name, the start time, the fixed second and millisecond,
    // and the title.
    EXPECT_EQ(Only(log, "recorder."),
              std::vector<std::string>{"recorder.StartTimerRecording Channel 5_2026-12-15_20_00_07_0042_News"});
    EXPECT_EQ(Flags(), state::kRecording);
    KernelTuned(); // another tune of the same service starts nothing more
    EXPECT_EQ(Only(log, "recorder.").size(), 1u);

    log.clear();
    // 21:10 is still inside the window, ten minutes after the 21:00 end. One second later the
    // recording stops and the once timer leaves the list.
    TickAt(At(15, 21, 10));
    EXPECT_TRUE(Only(log, "recorder.").empty());
    TickAt(At(15, 21, 10, 1));
    EXPECT_EQ(Only(log, "recorder."), std::vector<std::string>{"recorder.StopTimerRecording"});
    EXPECT_EQ(Flags(), 0u);
    EXPECT_EQ(controller.Timers().List().Count(), 0);
    EXPECT_EQ(controller.Timers().RecordingTimer(), 0u);
}

// What ran before a due timer is ended, and the timer that is now due goes
// on: it is not taken for the finished one.
TEST_F(TimerControlTest, ARecordingStartedByHandEndsAndTheDueTimerRecordsToItsOwnEnd) {
    Start();
    Add(EveningTimer(5));
    // created serves as the timer's identifier for Find and RecordingTimer.
    const uint32_t id = controller.Timers().List().Used()[0].created;
    controller.SetRecording(true, false);
    log.clear();

    TickAt(At(15, 19, 55));
    // The manual recording is ended with StopForTimer, while the due timer stays in the list,
    // marked running.
    EXPECT_EQ(Only(log, "recorder."), std::vector<std::string>{"recorder.StopForTimer"});
    ASSERT_NE(controller.Timers().List().Find(id), nullptr) << "the due timer was finished with what ran before";
    EXPECT_EQ(controller.Timers().List().Find(id)->running, 1u);
    EXPECT_EQ(Only(log, "source.Tune"), std::vector<std::string>{"source.Tune 0 4"});

    KernelTuned();
    EXPECT_EQ(controller.Timers().RecordingTimer(), id);
    TickAt(At(15, 20, 30));
    // There are two calls so far, the stop and the timer's start, and the tick inside the window
    // adds none.
    EXPECT_EQ(Only(log, "recorder.").size(), 2u) << "the timer's recording runs on";
    TickAt(At(15, 21, 10, 1));
    EXPECT_EQ(Only(log, "recorder.").back(), "recorder.StopTimerRecording");
    EXPECT_EQ(Flags(), 0u);
}

// A timer recording runs as a recording, never as a time-shift buffer that
// its stop would delete.
TEST_F(TimerControlTest, TimerDueDuringTimeShiftRecordsAsARecording) {
    Start();
    Add(EveningTimer(5));
    // The second argument of SetRecording asks for time-shift.
    controller.SetRecording(true, true);
    TickAt(At(15, 19, 55));
    KernelTuned();
    EXPECT_EQ(Flags(), state::kRecording);
    TickAt(At(15, 21, 10, 1));
    EXPECT_EQ(Only(log, "recorder."),
              (std::vector<std::string>{"recorder.StopForTimer",
                                        "recorder.StartTimerRecording Channel 5_2026-12-15_20_00_07_0042_News",
                                        "recorder.StopTimerRecording"}));
}

TEST_F(TimerControlTest, AZapBeforeTheKernelHasTheTimersServiceRecordsNothingElse) {
    Start();
    Add(EveningTimer(5));
    TickAt(At(15, 19, 55));
    // Index 7, channel 8, replaces the timer's tune before the service info arrives, so the
    // service that does arrive is not the timer's.
    controller.CommandParam(cmdi::kSelectChannel, 7);
    KernelTuned();
    EXPECT_TRUE(Only(log, "recorder.").empty()) << "channel 8 is not the timer's";
    EXPECT_EQ(Flags(), 0u);
}

TEST_F(TimerControlTest, ATimerRadioChannelSwitchesToTheRadioList) {
    // Radio list 1 holds service ids 51 and 52. A timer on 52 in list 1 therefore tunes index 1 of
    // list 1, switches the shown list there and stores favlist 1.
    source.favourites[1] = {testing::Service("Radio A", 51), testing::Service("Radio B", 52)};
    Start();
    Add(EveningTimer(52, 1));
    TickAt(At(15, 19, 55));
    EXPECT_EQ(Only(log, "source.Tune"), std::vector<std::string>{"source.Tune 1 1"});
    EXPECT_EQ(controller.ListNumber(), 1);
    EXPECT_EQ(settings.values["Telvana/favlist"], "1");
}

TEST_F(TimerControlTest, ATimerWhoseChannelIsGoneRecordsNothingAndEndsWithItsWindow) {
    Start();
    // Service 77 is not among the ten channels, so nothing tunes. The timer is still marked
    // running and is removed when its window ends.
    Add(EveningTimer(77));
    TickAt(At(15, 19, 55));
    EXPECT_TRUE(Only(log, "source.Tune").empty());
    EXPECT_EQ(controller.Timers().List().Running()->serviceId, 77);
    KernelTuned();
    TickAt(At(15, 21, 10, 1));
    EXPECT_TRUE(Only(log, "recorder.").empty());
    EXPECT_EQ(controller.Timers().List().Count(), 0);
}

// The program ended while a timer recorded; started again within the
// window, it records the rest at the first check.
TEST_F(TimerControlTest, ATimerInterruptedByARestartRecordsTheRestOfItsWindow) {
    {
        // A timer saved as running, as the file would be left if the program ended during its
        // recording.
        timers::TimerList before;
        before.Add(EveningTimer(5), At(15, 12, 0));
        TimerRecord saved = before.Used()[0];
        saved.running = 1;
        timers::TimersFile(timersPath).Save({&saved, 1});
    }
    Start();
    ASSERT_EQ(controller.Timers().List().Count(), 1);
    // 20:40 lies inside the 19:55 to 21:10 window, so the first tick takes the timer up again and
    // the next service info starts its recording.
    TickAt(At(15, 20, 40));
    KernelTuned();
    EXPECT_EQ(Only(log, "recorder.StartTimerRecording").size(), 1u);
    EXPECT_EQ(Flags(), state::kRecording);
}

TEST_F(TimerControlTest, StoppingATimerRecordingByHandFinishesThatTimer) {
    Start();
    TimerRecord daily = EveningTimer(5);
    // A daily timer stays in the list after a stop by hand, moved to day 16 and no longer running.
    daily.flags = timers::timer_flag::kDaily;
    Add(daily);
    TickAt(At(15, 19, 55));
    KernelTuned();
    ASSERT_NE(controller.Timers().RecordingTimer(), 0u);
    TickAt(At(15, 20, 10));
    controller.Timers().RecordingStoppedByHand();
    ASSERT_EQ(controller.Timers().List().Count(), 1);
    EXPECT_EQ(controller.Timers().List().Used()[0].day, 16u) << "moved to tomorrow";
    EXPECT_EQ(controller.Timers().List().Used()[0].running, 0u);
    TickAt(At(15, 20, 11));
    // There is still only one tune of index 4, so the timer, now due on the next day, does not
    // start again today.
    EXPECT_TRUE(Only(log, "source.Tune 0 4").size() == 1) << "not started again today";
}

TEST_F(TimerControlTest, TimerCommandsChangeTheListAndItsFile) {
    Start();
    // Index 2 becomes the current channel, which is service id 3 in the fake's numbering.
    controller.CommandParam(cmdi::kSelectChannel, 2);
    views.events.clear();
    // Made on the current channel: the identifiers and name are filled in.
    TimerRecord onCurrent = EveningTimer(5);
    onCurrent.serviceId = timers::kFillServiceIds;
    onCurrent.channelIndex = 2;
    Add(onCurrent);
    ASSERT_EQ(controller.Timers().List().Count(), 1);
    const TimerRecord added = controller.Timers().List().Used()[0];
    EXPECT_EQ(added.serviceId, 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(added.serviceName + 1), added.serviceName[0]), "Channel 3");
    // Adding a timer announces the guide's events, the overlap state and the timer list, in that
    // order.
    EXPECT_EQ(views.Codes(), (std::vector<int>{evt::kEpgEventList, evt::kTimersOverlap, evt::kTimerList}));
    // The file holds the records one after another, so one timer makes exactly one record's worth
    // of bytes.
    EXPECT_EQ(fs::file_size(timersPath), sizeof(TimerRecord));

    // Toggling the event the timer covers removes it, and again adds it back.
    _EPG_SCHEDULE_ENTRY event = timers::EventFromTimer(added);
    controller.CommandData(cmdd::kToggleTimerForEvent, &event, sizeof event);
    EXPECT_EQ(controller.Timers().List().Count(), 0);
    EXPECT_EQ(fs::file_size(timersPath), 0u);
    controller.CommandData(cmdd::kToggleTimerForEvent, &event, sizeof event);
    EXPECT_EQ(controller.Timers().List().Count(), 1);
    // A block shorter than a record is not read.
    controller.CommandData(cmdd::kRemoveTimerForEvent, &event, 100);
    EXPECT_EQ(controller.Timers().List().Count(), 1);
    controller.CommandData(cmdd::kRemoveTimerForEvent, &event, sizeof event);
    EXPECT_EQ(controller.Timers().List().Count(), 0);

    // The pre interval counts in seconds, so 60 moves the window start to 19:59. A negative post
    // interval is not stored, so the window still ends at 21:10.
    controller.CommandParam(cmdi::kPreRecInterval, 60);
    controller.CommandParam(cmdi::kPostRecInterval, -5);
    EXPECT_EQ(settings.values["Telvana/pre rec intervall"], "60");
    EXPECT_EQ(settings.values.count("Telvana/post rec intervall"), 0u);
    Add(EveningTimer(5));
    EXPECT_EQ(controller.Timers().List().Used()[0].windowStart, At(15, 19, 59));
    EXPECT_EQ(controller.Timers().List().Used()[0].windowEnd, At(15, 21, 10));
}

TEST_F(TimerControlTest, OverlappingTimersAreAnnouncedWithTheList) {
    Start();
    Add(EveningTimer(5));
    // This timer runs from 21:00 to 22:00 on service 6. Its window opens at 20:55, before the
    // first timer's window closes at 21:10, so both timers are marked.
    TimerRecord later = EveningTimer(6);
    later.hour = 21;
    Add(later);
    ASSERT_EQ(controller.Timers().List().Count(), 2);
    for (const TimerRecord& timer : controller.Timers().List().Used())
        EXPECT_TRUE(timer.flags & timers::timer_flag::kOverlaps);
}

TEST_F(TimerControlTest, ATimerAddedByAnotherProgramIsReadAtTheNextSecond) {
    Start();
    timers::TimerList other;
    timers::TimersFile otherFile(timersPath);
    // A second list that saves to the same file on each change stands for another program. The
    // controller picks it up at the next second's tick.
    other.onChanged = [&] { otherFile.Save(other); };
    other.Add(EveningTimer(5), At(15, 12, 0));
    TickAt(At(15, 12, 0, 1));
    EXPECT_EQ(controller.Timers().List().Count(), 1);
    TickAt(At(15, 19, 55));
    EXPECT_EQ(Only(log, "source.Tune"), std::vector<std::string>{"source.Tune 0 4"});
}

TEST_F(TimerControlTest, ExitAsksWhileATimerIsProgrammed) {
    Start();
    Add(EveningTimer(5));
    // The answer no keeps the program running; only the number of questions asked matters here.
    prompt.answer = false;
    controller.Command(cmd::kExit);
    EXPECT_EQ(prompt.questions.size(), 1u);
}

// The controller as the program builds it: no stand-in recorder, so a due
// timer reaches the kernel through the recording control, and its end
// stops the recording without deleting anything.
TEST_F(TimerControlTest, ADueTimerRecordsThroughTheKernelAndItsEndKeepsTheFile) {
    // Built without SetTimerRecorder, so this controller's recordings go through the kernel's own
    // recording control.
    TvController plain{kernel, source, settings, prompt};
    plain.Timers().UseFile(timersPath);
    plain.Timers().now = [this] { return now; };
    plain.Timers().secondAndMillisecond = [] { return std::pair<uint32_t, uint32_t>{7, 42}; };
    ASSERT_EQ(plain.Start(), TvController::kStarted);
    source.Emit(strevan::kStateServiceInfoReady);
    TimerRecord timer = EveningTimer(5);
    ASSERT_EQ(plain.CommandData(cmdd::kAddTimer, &timer, sizeof timer), 1);
    log.clear();

    now = At(15, 19, 55);
    plain.TickSecond();
    source.Emit(strevan::kStateServiceInfoReady);
    const std::vector<std::string> recs = Only(log, "kernel.Rec ");
    ASSERT_EQ(recs.size(), 1u) << "the timer's recording was not started in the kernel";
    // The 0 right after kernel.Rec is the time-shift argument, which must be off for a timer.
    EXPECT_EQ(recs[0].rfind("kernel.Rec 0 ", 0), 0u) << recs[0] << ": a timer records, never as time-shift";
    EXPECT_NE(recs[0].find("News"), std::string::npos) << recs[0];
    EXPECT_EQ(plain.StateFlags() & (state::kRecording | state::kTimeShift), state::kRecording);

    now = At(15, 21, 10, 1);
    plain.TickSecond();
    EXPECT_EQ(Only(log, "kernel.RecStop").size(), 1u);
    EXPECT_TRUE(Only(log, "kernel.DeleteMovie").empty()) << "the end of a timer deleted its recording";
    EXPECT_EQ(plain.StateFlags() & (state::kRecording | state::kTimeShift), 0u);
    // Shut down here because this controller is local to the test.
    plain.Shutdown();
}

} // namespace
} // namespace telvana::app
