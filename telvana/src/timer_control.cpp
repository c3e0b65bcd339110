/*
 * Runs the timer recordings: a due test each second over the timer list, the hand-off from tune to
 * recording, and the commands that change the list. TickSecond first reads the file back if
 * another program changed it, then asks the list for one action. A start ends what records, keeps
 * the timer in pending_ and tunes its channel. Tuned, called once the kernel has the service,
 * starts the recording and keeps the timer's creation time in recordingTimer_. StopRanOut and
 * RecordingStoppedByHand finish the timer by that identity, and BroadcastTimers tells the views
 * after each change.
 */
#include "telvana/src/timer_control.h"

#include "telvana/timers/recording_name.h"

#include <cstdio>
#include <cstring>

namespace telvana::app {
namespace {

using timers::DueCheck;
using timers::TimerRecord;

void Log(const char* text) { std::fprintf(stderr, "telvana: %s\n", text); }

} // namespace

// now and secondAndMillisecond start out as the wall-clock functions; tests replace the public
// members after construction.
TimerControl::TimerControl(ControllerContext& context, ChannelControl& channels, StreamSelection& streams,
                           std::string timersPath)
    : now(timers::LocalNow),
      secondAndMillisecond(timers::NameSecondAndMillisecond),
      context_(context),
      channels_(channels),
      streams_(streams),
      file_(std::move(timersPath)) {
    // Each change the list reports is written to the file at once; the lambda holds this, which is
    // valid for as long as the member list_ exists.
    list_.onChanged = [this] { file_.Save(list_); };
}

void TimerControl::Load() {
    // The intervals reach the list before the file is read into it, so Load must follow the
    // reading of the settings.
    list_.SetIntervals(context_.settings.preRecInterval, context_.settings.postRecInterval);
    file_.LoadInto(list_);
}

// ---------------------------------------------------------------- the due test

void TimerControl::TickSecond() {
    if (file_.ChangedOnDisk()) {
        const TimerRecord* running = list_.Running();
        // The running timer's creation time (0 when none) is read while the argument is built,
        // before the reload changes the list.
        file_.LoadInto(list_, running ? running->created : 0);
        BroadcastTimers();
    }
    // The list gives one action per check, so a tick starts a timer or stops one, never both.
    const DueCheck check = list_.Check(now());
    if (check.action == DueCheck::kStart) StartDue(check.timer);
    if (check.action == DueCheck::kStop) StopRanOut(check.timer);
}

void TimerControl::StartDue(const TimerRecord& timer) {
    // A recording that will not stop is only logged; the due timer still tunes its channel.
    if (context_.Recording() && !EndRecordingForTimer()) Log("timer: the running recording does not stop");
    const int index = ChannelIndexOf(timer);
    // Pending before the tune: the kernel may take the service within it.
    pending_ = timer;
    // An index of -1 means the service is no longer in the timer's favourites list; then, or on a
    // refused tune, pending_ is dropped so no later Tuned records anything.
    if (index < 0 || !channels_.TuneForTimer(timer.list, index)) {
        pending_.reset();
        // The timer stays running without a recording until its window ends.
        Log("timer: its channel cannot be tuned: nothing is recorded");
    } else {
        context_.EmptyEventList();
    }
    // Whatever the outcome, the views get the list, and the decoder flags are refreshed before the
    // state-changed event goes out.
    BroadcastTimers();
    streams_.UpdateDecoderFlags();
    context_.Notify(evt::kStateChanged, nullptr, 0);
}

bool TimerControl::EndRecordingForTimer() {
    // On no recorder or a refused stop, this returns false and leaves the state bits and
    // recordingTimer_ as they were.
    if (!recorder_ || !recorder_->StopForTimer()) return false;
    // Whatever ran is over, time-shift included: the timer's recording that
    // follows is a recording, never a time-shift buffer to delete.
    context_.stateFlags &= ~(state::kRecording | state::kTimeShift);
    // The timer whose recording this was is done; the timer now due is not.
    if (recordingTimer_ != 0) list_.Finish(recordingTimer_, now());
    recordingTimer_ = 0;
    return true;
}

void TimerControl::Tuned() {
    // Any tune with no timer waiting, a manual zap for example, ends here.
    if (!pending_) return;
    const TimerRecord timer = *pending_;
    // pending_ is taken and cleared first, so a second Tuned for the same tune does nothing.
    pending_.reset();
    const TimerRecord* listed = list_.Find(timer.created);
    if (!listed || !listed->running) return; // removed or ended meanwhile
    // The user may have zapped on before the kernel had the timer's service.
    if (channels_.ListNumber() != timer.list || channels_.Channels().currentIndex != ChannelIndexOf(timer)) {
        Log("timer: another channel was chosen before the timer's was tuned: nothing is recorded");
        return;
    }
    if (!recorder_) {
        Log("timer: no recorder: nothing is recorded");
        return;
    }
    const auto [second, millisecond] = secondAndMillisecond();
    if (!recorder_->StartTimerRecording(timers::TimerRecordingName(timer, second, millisecond))) {
        Log("timer: the recording does not start");
        return;
    }
    // One assignment sets the recording bit and clears time-shift, so this recording is never
    // taken for a time-shift buffer.
    context_.stateFlags = (context_.stateFlags | state::kRecording) & ~state::kTimeShift;
    // recordingTimer_ is set only after the recorder started, so a failed start leaves 0 and
    // nothing is finished later.
    recordingTimer_ = timer.created;
}

void TimerControl::StopRanOut(const TimerRecord& timer) {
    // A timer that runs out while still waiting for its tune is dropped here, so a late Tuned does
    // not record it.
    if (pending_ && pending_->created == timer.created) pending_.reset();
    // Only this timer's own recording is stopped; one started by hand since
    // goes on.
    if (recordingTimer_ == timer.created && recorder_ && recorder_->StopTimerRecording()) {
        context_.stateFlags &= ~(state::kRecording | state::kTimeShift);
        recordingTimer_ = 0;
    }
    BroadcastTimers();
    streams_.UpdateDecoderFlags();
    context_.Notify(evt::kStateChanged, nullptr, 0);
}

void TimerControl::RecordingStoppedByHand() {
    // With no timer recording, a manual stop leaves the list alone.
    if (recordingTimer_ == 0) return;
    list_.Finish(recordingTimer_, now());
    recordingTimer_ = 0;
    BroadcastTimers();
}

// Linear search of favourites list timer.list for the network, transport stream and service
// identifiers; the first match's position is returned, so a service third in the list gives 2.
int TimerControl::ChannelIndexOf(const TimerRecord& timer) const {
    int count = 0;
    const SERVICE_DESCR* services = context_.source.GetFavChannelList(timer.list, &count);
    for (int i = 0; services && i < count; ++i) {
        const SERVICE_DESCR& service = services[i];
        if (service.original_network_id == timer.originalNetworkId &&
            service.transport_stream_id == timer.transportStreamId && service.service_id == timer.serviceId)
            return i;
    }
    return -1;
}

// ---------------------------------------------------------------- commands

// A timer made on the current channel takes its identifiers and name from it.
void TimerControl::FillService(TimerRecord& record) const {
    record.list = channels_.ListNumber();
    const SERVICE_DESCR* service = context_.source.GetServiceDescriptor(record.list, record.channelIndex);
    // An unknown channel leaves the record's identifiers and name as they came.
    if (!service) return;
    record.originalNetworkId = service->original_network_id;
    record.transportStreamId = service->transport_stream_id;
    record.serviceId = service->service_id;
    const ChannelTable& table = channels_.Channels();
    // The name is copied only for an index inside the channel table, always the whole field.
    if (record.channelIndex >= 0 && record.channelIndex < table.count)
        std::memcpy(record.serviceName, table.names[record.channelIndex], sizeof record.serviceName);
}

void TimerControl::AddTimer(const TimerRecord& record) {
    TimerRecord timer = record;
    // kFillServiceIds in serviceId marks a record to complete from the current channel.
    if (timer.serviceId == timers::kFillServiceIds) FillService(timer);
    list_.Add(timer, now());
    AfterListCommand();
}

void TimerControl::RemoveForEvent(const _EPG_SCHEDULE_ENTRY& event) {
    list_.RemoveForEvent(event);
    AfterListCommand();
}

void TimerControl::ToggleForEvent(const _EPG_SCHEDULE_ENTRY& event) {
    TimerRecord timer = timers::TimerFromEvent(event);
    if (timer.flags & timers::timer_flag::kFillService) FillService(timer);
    // The filled timer is turned back into an event so the toggle matches by the completed
    // identifiers.
    list_.ToggleForEvent(timers::EventFromTimer(timer), now());
    AfterListCommand();
}

void TimerControl::ShowForEditing(const _EPG_SCHEDULE_ENTRY& event) {
    context_.Notify(evt::kTimerToEdit, &event, sizeof event);
}

void TimerControl::EditTimer(const TimerRecord& record) {
    list_.Edit(record, now());
    AfterListCommand();
}

void TimerControl::AfterListCommand() {
    context_.EmptyEventList();
    BroadcastTimers();
}

void TimerControl::SetPreInterval(int seconds) {
    // A negative value is ignored; 0 is accepted.
    if (seconds < 0) return;
    context_.settings.preRecInterval = seconds;
    context_.store.PutInt(kSettingsSection, "pre rec intervall", seconds);
    list_.SetIntervals(seconds, context_.settings.postRecInterval);
    file_.Save(list_);
}

void TimerControl::SetPostInterval(int seconds) {
    if (seconds < 0) return;
    context_.settings.postRecInterval = seconds;
    context_.store.PutInt(kSettingsSection, "post rec intervall", seconds);
    list_.SetIntervals(context_.settings.preRecInterval, seconds);
    file_.Save(list_);
}

void TimerControl::BroadcastTimers() {
    // Overlaps are marked first, so the slots sent next carry the marks.
    const bool overlaps = list_.MarkOverlaps();
    // The answer rides in the size argument, 1 or 0, with no data.
    context_.Notify(evt::kTimersOverlap, nullptr, overlaps ? 1 : 0);
    // The size here is the timer count, not a byte count.
    context_.Notify(evt::kTimerList, list_.Slots().data(), list_.Count());
}

} // namespace telvana::app
