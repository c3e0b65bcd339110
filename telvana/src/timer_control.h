#pragma once
// TimerControl: the timer recordings. It owns the timer list and its file
// (Timers.conf in the home folder), answers the timer commands (add, remove,
// toggle, show, edit, intervals) and, every second while a receiver is
// connected, runs the due test: a due timer ends whatever records, tunes its
// channel and, once the kernel has the service, starts its recording through
// the TimerRecorder; a timer that has run out stops its recording and is
// removed or moved to its next occurrence. A change another program made to
// Timers.conf (telvana-cli timers add) is read back at the next second.
//
// Timers are known by identity (creation time) throughout: the timer whose
// recording runs is the one finished when it stops, never merely the first
// running one found.
//
// Threads: user-interface thread only. Lifetime: owned by the TvController,
// with the context, channels and stream selection it is given; the recorder
// must outlive it or be unset.
#include "telvana/src/channel_control.h"
#include "telvana/src/controller_context.h"
#include "telvana/src/stream_selection.h"
#include "telvana/src/timer_recorder.h"
#include "telvana/timers/timer_list.h"
#include "telvana/timers/timers_file.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace telvana::app {

class TimerControl {
public:
    TimerControl(ControllerContext& context, ChannelControl& channels, StreamSelection& streams,
                 std::string timersPath);

    // At start-up: the intervals of the settings and the timers of the file.
    void Load();
    // Another Timers.conf than the home folder's, before Load (tests).
    void UseFile(std::string path) { file_ = timers::TimersFile(std::move(path)); }
    void SetRecorder(TimerRecorder* recorder) { recorder_ = recorder; }

    // Every second while a receiver is connected.
    void TickSecond();
    // The kernel has the tuned service: a pending timer starts recording.
    void Tuned();
    // The user stopped the recording by hand: its timer is done.
    void RecordingStoppedByHand();

    // Data commands 768..772 with an 844-byte event or timer record.
    void AddTimer(const timers::TimerRecord& record);
    void RemoveForEvent(const _EPG_SCHEDULE_ENTRY& event);
    void ToggleForEvent(const _EPG_SCHEDULE_ENTRY& event);
    void ShowForEditing(const _EPG_SCHEDULE_ENTRY& event);
    void EditTimer(const timers::TimerRecord& record);
    // Commands 774 and 775: a value of 0 or more replaces the interval.
    void SetPreInterval(int seconds);
    void SetPostInterval(int seconds);

    // Events 1797 and 1793.
    void BroadcastTimers();

    const timers::TimerList& List() const { return list_; }
    // The timer whose recording runs now; 0 when none.
    uint32_t RecordingTimer() const { return recordingTimer_; }

    // Packed local time; tests set a fixed one.
    std::function<uint32_t()> now;
    // Second and millisecond of the wall clock, for recording names.
    std::function<std::pair<uint32_t, uint32_t>()> secondAndMillisecond;

private:
    void StartDue(const timers::TimerRecord& timer);
    void StopRanOut(const timers::TimerRecord& timer);
    bool EndRecordingForTimer();
    int ChannelIndexOf(const timers::TimerRecord& timer) const;
    void FillService(timers::TimerRecord& record) const;
    void AfterListCommand();

    ControllerContext& context_;
    ChannelControl& channels_;
    StreamSelection& streams_;
    timers::TimerList list_;
    timers::TimersFile file_;
    TimerRecorder* recorder_ = nullptr;
    std::optional<timers::TimerRecord> pending_; // tuned, waiting for the kernel
    uint32_t recordingTimer_ = 0;
};

} // namespace telvana::app
