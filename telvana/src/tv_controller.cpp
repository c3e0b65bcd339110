/*
 * TvController joins the television program's parts and takes the user interface's commands, the
 * kernel's notifications, the source's states and the periodic ticks. The constructor builds every
 * part over one shared context and wires their callbacks. The live link's prepareTune lets the
 * stream selection fill each tune, and onTuned passes the result to streams, views and timers in
 * turn. Start brings up settings, kernel, viewer, stream link, lists and devices in a fixed order
 * and sets ready_ last. Shutdown, also run by the destructor, stops the feeding first and frees
 * the viewer before the kernel stops. Commands come plain, with a value or with data, and each is
 * routed to the part that owns it.
 */
#include "telvana/src/tv_controller.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace telvana::app {
namespace {

// A framework version below this makes StartKernel fail with kNoMediaFramework.
constexpr uint32_t kRequiredFrameworkVersion = 0x90000;

void Log(const char* text) { std::fprintf(stderr, "telvana: %s\n", text); }

} // namespace

// Every part gets the same context_; timers_ uses the default timers path unless UseFile replaces
// it before Load.
TvController::TvController(KernelPort& kernel, SourcePort& source, SettingsStore& settings, UserPrompt& prompt)
    : context_{kernel, source, settings, prompt, *this, stateFlags_, onStep, {}},
      link_(kernel),
      streams_(context_, link_),
      sound_(context_, streams_),
      devices_(context_),
      channels_(context_, devices_, streams_, link_),
      recorder_(context_),
      recordings_(context_, channels_, streams_, recorder_, link_),
      osd_(context_),
      timers_(context_, channels_, streams_, timers::DefaultTimersPath()) {
    // A receiver that connects lets the channel control go on.
    devices_.onConnected = [this] { channels_.ReceiverConnected(); };
    // The recording control is the TimerRecorder that timers stop and start recordings through.
    timers_.SetRecorder(&recordings_);
    // A recording stopped by hand finishes the timer whose recording it was.
    recordings_.onRecordingStopped = [this] { timers_.RecordingStoppedByHand(); };
    link_.onState = [this](int code) { OnSourceState(code); };
    link_.prepareTune = [this](const _SERVICE_INFO& info, korvex::LiveTune& tune) {
        // The tune carries the name of the current channel, which onKernelTune also receives when
        // set.
        tune.serviceName = channels_.CurrentServiceName();
        streams_.PrepareTune(info, tune);
        context_.Step("kernel tune");
        if (onKernelTune) onKernelTune(tune.serviceName.c_str());
        return true;
    };
    link_.onTuned = [this](const _SERVICE_INFO& info, const _NXDVRSTREAMDESC& desc) {
        context_.Step("kernel tuned");
        // The channel number counts from 1 for the log, so index 0 gives channel 1.
        streams_.Tuned(desc, channels_.Channels().currentIndex + 1);
        if (onTuned) onTuned(desc.serviceName);
        streams_.ReportTuned(info);
        // The timers come last, once the selection and the views have the new service.
        timers_.Tuned();
    };
}

// Shutdown returns at once when never started or already shut down, so destruction is always safe
// to reach.
TvController::~TvController() { Shutdown(); }

// ---------------------------------------------------------------- start-up

int TvController::Start() {
    // A second Start does nothing and reports kStarted.
    if (started_) return kStarted;
    started_ = true;
    stateFlags_ = 0;
    // The settings are read before the volume, the movie folder and the timer intervals use them.
    context_.settings = ReadControllerSettings(context_.store, context_.prompt);
    sound_.UseSettingsVolume();
    recorder_.PrepareMovieFolder();

    context_.Step("settings read");
    // Each failure stops the start with its own code and leaves ready_ false.
    if (const int result = StartKernel(); result != kStarted) return result;
    if (const int result = SetUpViewer(); result != kStarted) return result;

    context_.Step("kernel started");
    // The volume goes out only once the kernel runs.
    sound_.SendEffectiveVolume();
    AttachViewer();
    context_.Step("viewer attached");

    LinkStreamSource();
    channels_.LoadStartList();
    recordings_.RescanRecordings(false);
    // The timers load after the settings, whose intervals they take.
    timers_.Load();
    AnnounceStart();

    context_.Step("lists loaded");
    devices_.ConnectAtStart();
    osd_.Create();
    // A menuOpen set by the caller is kept; otherwise the on-screen menus answer.
    if (!menuOpen) menuOpen = [this] { return osd_.AnyMenuOpen(); };
    // ready_ set last lets Tick100ms send the first-tick event.
    ready_ = true;
    return kStarted;
}

int TvController::StartKernel() {
    // The kernel gets this as its context, which KernelNotification casts back.
    if (context_.kernel.Start(1, 0, 1, &TvController::KernelNotification, this) < 0) {
        context_.prompt.ShowMessage("The kernel could not start");
        return kKernelFailed;
    }
    recorder_.ConfigureRecorder();

    uint32_t version = 0;
    // A negative status means no framework at all; a version below the threshold gets its own
    // message.
    if (context_.kernel.GetDXVersion(&version) < 0) {
        context_.prompt.ShowMessage("No media framework available");
        return kNoMediaFramework;
    }
    if (version < kRequiredFrameworkVersion) {
        context_.prompt.ShowMessage("Media framework version 9.0 or later required");
        return kNoMediaFramework;
    }
    return kStarted;
}

int TvController::SetUpViewer() {
    int noVideo = 0, noAudio = 0, noOverlay = 0;
    // With no window, the call only fills the three flags that say what is missing.
    context_.kernel.SetupViewer(nullptr, &noVideo, &noAudio, &noOverlay);
    if (noOverlay) {
        context_.prompt.ShowMessage("No Overlay available");
        return kNoMediaFramework;
    }
    // A machine without a sound card still shows television: the sound
    // output falls back to its null sink.
    if (noAudio) Log("No Audio available: running without sound");
    if (noVideo) {
        context_.prompt.ShowMessage("No Filter available");
        return kNoFilter;
    }
    return kStarted;
}

void TvController::AttachViewer() {
    // Without a window nothing is attached, and later geometry changes are ignored.
    if (!viewerWindow_) return;
    int noVideo = 0, noAudio = 0, noFilters = 0;
    const int32_t status = context_.kernel.SetupViewer(viewerWindow_, &noVideo, &noAudio, &noFilters);
    // Television without a picture is still worth running (sound, recording),
    // so a viewer that cannot be built is reported and not fatal.
    if (status < 0) {
        // The status is printed as eight hex digits, with a note when the flag for unregistered
        // filters is set.
        std::fprintf(stderr, "telvana: the viewer cannot be built (status 0x%08x%s): no picture\n",
                     static_cast<unsigned>(status), noFilters ? ", filters not registered" : "");
        return;
    }
    viewerAttached_ = true;
    if (noVideo) Log("the viewer has no picture output");
    if (noAudio) Log("the viewer has no sound output: running without sound");
}

void TvController::ViewerGeometryChanged() {
    // Geometry changes count only while a viewer is attached and before shutdown.
    if (!viewerAttached_ || shutDown_) return;
    context_.kernel.UpdateViewer(viewerWindow_, nullptr);
}

void TvController::LinkStreamSource() {
    link_.Attach(context_.source);
    // The feeding starts only after the link is attached to the source.
    link_.SetFeeding(true);
}

void TvController::AnnounceStart() {
    // The views get the list number, movies, volume and timers once the lists are loaded.
    NotifyValue(evt::kFavouritesListNumber, channels_.ListNumber());
    channels_.BroadcastMovies();
    Notify(evt::kVolume, sound_.VolumeValue(), sizeof(int));
    timers_.BroadcastTimers();
}

void TvController::Shutdown() {
    // Both flags guard it, so the teardown runs at most once.
    if (!started_ || shutDown_) return;
    shutDown_ = true;
    ready_ = false;
    // The data thread may still deliver while the kernel goes: it must find
    // the feeding off rather than a kernel half torn down.
    link_.SetFeeding(false);
    // Time-shift ends while the kernel still runs.
    recordings_.EndTimeShift();
    osd_.Release(); // takes its bitmap back from the kernel
    // The window outlives this call but not the program: the viewer lets go
    // of its surface before anything else is torn down.
    if (viewerAttached_) {
        // A call with all null releases the viewer's surface.
        context_.kernel.SetupViewer(nullptr, nullptr, nullptr, nullptr);
        viewerAttached_ = false;
    }
    context_.kernel.Stop();
    // The settings are written after the kernel stops, with the volume in effect at that point.
    WriteControllerSettings(context_.store, context_.settings, sound_.Volume());
    devices_.Release();
}

// ---------------------------------------------------------------- callbacks

void TvController::KernelNotification(uint32_t code, void* parameter, void* context) {
    auto* self = static_cast<TvController*>(context);
    // Only a flag is set; the page is fetched on the next teletext tick. Every notification's
    // parameter is freed here, teletext included.
    if (code == NXDVR_NOTIFY_TELETEXT) self->teletextPending_ = true;
    self->context_.kernel.FreeNotificationParam(parameter);
}

// The live link hands a service over to the kernel after this, on code 3.
void TvController::OnSourceState(int code) {
    switch (code) {
    case strevan::kStateConnected: channels_.ChannelFilesLoaded(); break;
    case strevan::kStateServiceInfoReady: context_.Step("tables ready"); break;
    case strevan::kStateScanFinished:
        if (const int error = context_.source.ScanSaveError())
            context_.prompt.ShowMessage(std::string("The channel list could not be saved: ") + std::strerror(error) +
                                        ". The previous list is kept.");
        // A finished scan reports a save error, then ends like a stopped one.
        [[fallthrough]];
    case strevan::kStateScanStopped:
        Notify(evt::kScanProgress, context_.source.GetScanInfoDescr(), sizeof(SCAN_INFO_DESCR));
        // Progress goes out with the last scan data, then once more without data.
        Notify(evt::kScanProgress, nullptr, 0);
        channels_.ScanEnded();
        break;
    case strevan::kStateScanStep:
        Notify(evt::kScanProgress, context_.source.GetScanInfoDescr(), sizeof(SCAN_INFO_DESCR));
        break;
    default: break;
    }
}

void TvController::OnDeviceRemoved(const std::string& path) { devices_.OnDeviceRemoved(path); }
void TvController::OnDeviceArrived(const std::string& path) { devices_.OnDeviceArrived(path); }

// ---------------------------------------------------------------- ticks

void TvController::ProcessSourceWork() {
    // Queued source work runs only between Start and Shutdown.
    if (!started_ || shutDown_) return;
    context_.source.ProcessQueuedWork();
}

void TvController::Tick100ms() {
    context_.kernel.Timer100ms();
    context_.source.Timer100ms();
    // The kernel and source timers run on every tick; the first-tick event goes out once, after
    // ready_.
    if (ready_ && !firstTickSent_) {
        firstTickSent_ = true;
        Notify(evt::kFirstTick, nullptr, 0);
    }
}

void TvController::TickNumberEntry() {
    channels_.TickNumberEntry();
    osd_.Tick();
}

void TvController::TickTeletext() {
    if (!teletextPending_) return;
    _NXDVRTTXPAGE page{};
    if (context_.kernel.TeletextGetPage(&page) < 0) return; // keep the flag: try again next tick
    teletextPending_ = false;
    Notify(evt::kTeletextPage, &page, sizeof page);
}

void TvController::TickSignal() {
    devices_.TickSignal();
    recordings_.TickExports();
}

void TvController::TickSecond() {
    recordings_.WatchPlayback();
    // Playback is watched even without a receiver; timers and the EPG scan need a connected one.
    if (!devices_.Connected()) return;
    timers_.TickSecond();
    if (!context_.settings.disableEpg) context_.source.CheckEpgScan();
}

// ---------------------------------------------------------------- commands

int TvController::Command(int code) {
    PassLock();
    // Kind 0 marks a plain command; an open menu, when menuOpen is set, may turn it into an event
    // only.
    const RouteDecision route = RouteCommand(0, code, menuOpen && menuOpen());
    if (route.event >= 0) Notify(route.event, nullptr, 0);
    if (!route.ownEffect) return 1;
    // Recording commands are handled before the switch and never reach its default case.
    if (RouteRecordingCommand(code)) return 1;

    switch (code) {
    case cmd::kExit: Exit(); break;
    case cmd::kChannelUp:
    // Page up and page down step a single channel, the same as up and down.
    case cmd::kChannelPageUp: channels_.StepChannel(+1); break;
    case cmd::kChannelDown:
    case cmd::kChannelPageDown: channels_.StepChannel(-1); break;
    case cmd::kYellow: streams_.NextAudioLanguage(); break;
    case cmd::kRed:
        NotifyValue(evt::kTimerListToggle, 0);
        timers_.BroadcastTimers();
        break;
    case cmd::kSelect: Notify(evt::kZapList, nullptr, 0); break;
    case cmd::kMute: sound_.ToggleMute(); break;
    // The volume moves 2 per key press.
    case cmd::kVolumeUp: sound_.StepVolume(+2); break;
    case cmd::kVolumeDown: sound_.StepVolume(-2); break;
    case cmd::kDeviceList:
    case cmd::kDeviceListRefresh: devices_.BroadcastDeviceList(); break;
    case cmd::kChannelLists:
    // The flag is true for the favourites lists and false for the full list.
    case cmd::kFullChannelList: channels_.BroadcastChannelLists(code == cmd::kChannelLists); break;
    case cmd::kStopScan:
        NotifyValue(evt::kScanState, 1);
        context_.source.StopScan();
        break;
    case cmd::kTimerList: timers_.BroadcastTimers(); break;
    case cmd::kMainMenu: NotifyValue(evt::kMainMenu, 0); break;
    case cmd::kSignalInfo:
        // Signal information is offered only while live.
        if (stateFlags_ & state::kLive) Notify(evt::kSignalInformation, nullptr, 0);
        break;
    default:
        // Commands without their own case end here.
        streams_.UpdateDecoderFlags();
        Notify(evt::kStateChanged, nullptr, 0);
        break;
    }
    return 1;
}

bool TvController::RouteRecordingCommand(int code) {
    switch (code) {
    case cmd::kRecord: recordings_.Record(); return true;
    case cmd::kPause: recordings_.Pause(); return true;
    case cmd::kPlay: recordings_.Play(); return true;
    case cmd::kStop: recordings_.Stop(); return true;
    case cmd::kSlowMotion: recordings_.Slow(); return true;
    case cmd::kFaster: recordings_.Faster(); return true;
    case cmd::kSlower: recordings_.Slower(); return true;
    case cmd::kGoToStart: recordings_.GoToStart(); return true;
    case cmd::kGoToEnd: recordings_.GoToEnd(); return true;
    case cmd::kRescanRecordings: recordings_.RescanRecordings(); return true;
    case cmd::kRecordingSettings: recordings_.BroadcastSettings(); return true;
    case cmd::kScreenshot: recordings_.Screenshot(); return true;
    case cmd::kOpenRecordingsFolder: recordings_.OpenFolder(); return true;
    default: return false;
    }
}

int TvController::CommandParam(int code, int value) {
    PassLock();
    const RouteDecision route = RouteCommand(1, code, menuOpen && menuOpen());
    // The value goes out by address with its size.
    if (route.event >= 0) Notify(route.event, &value, sizeof value);
    if (!route.ownEffect) return 1;
    // View mode goes to the recordings and is then relayed, since it is also in the relay table.
    if (code == cmdi::kViewMode) recordings_.SetViewMode(value);
    if (!RelayToView(code, value)) RouteParamCommand(code, value);
    return 1;
}

// Commands that only open or close a view.
bool TvController::RelayToView(int code, int value) {
    struct Relay {
        int command;
        int event;
    };
    // The first entry whose command matches is relayed with the value; no match returns false.
    static constexpr Relay kRelays[] = {
        {cmdi::kEpgDetails, evt::kEpgDetails},          {cmdi::kTimerListToggle, evt::kTimerListToggle},
        {cmdi::kTeletext, evt::kTeletext},              {cmdi::kEpgSchedule, evt::kEpgSchedule},
        {cmdi::kTvFavouritesMenu, evt::kTvFavouritesMenu}, {cmdi::kRadioFavouritesMenu, evt::kRadioFavouritesMenu},
        {cmdi::kRecordingsMenu, evt::kRecordingsMenu},  {cmdi::kAudioLanguageMenu, evt::kAudioLanguageMenu},
        {cmdi::kMainMenu, evt::kMainMenu},              {cmdi::kTimerProgramming, evt::kTimerProgramming},
        {cmdi::kViewMode, evt::kViewMode},              {cmdi::kTeletextPage, evt::kGoToTeletextPage},
        {cmdi::kOsdTestDialog, evt::kOsdTestDialog},
    };
    for (const Relay& relay : kRelays) {
        if (relay.command == code) {
            Notify(relay.event, &value, sizeof value);
            return true;
        }
    }
    return false;
}

void TvController::RouteParamCommand(int code, int value) {
    switch (code) {
    case cmdi::kDigit: channels_.Digit(value); break;
    case cmdi::kSetVolume: sound_.SetVolume(value); break;
    case cmdi::kAspectMode:
        streams_.SetAspectMode(value);
        Notify(evt::kStateChanged, nullptr, 0);
        break;
    case cmdi::kInformation:
        if (stateFlags_ & state::kLive) Notify(evt::kTvInformation, &value, sizeof value);
        break;
    case cmdi::kSelectChannel: channels_.SwitchChannel(value); break;
    case cmdi::kConnectDevice: devices_.ConnectCommand(value); break;
    case cmdi::kFavouritesList: channels_.BroadcastFavourites(value); break;
    case cmdi::kSelectList: channels_.SelectList(value); break;
    case cmdi::kPreRecInterval: timers_.SetPreInterval(value); break;
    case cmdi::kPostRecInterval: timers_.SetPostInterval(value); break;
    case cmdi::kCancelExport: recordings_.CancelExport(value); break;
    case cmdi::kSeek: recordings_.Seek(static_cast<uint32_t>(value)); break;
    case cmdi::kSelectRecording: recordings_.SelectRecording(value); break;
    case cmdi::kDeleteRecording: recordings_.DeleteRecording(value); break;
    case cmdi::kExportRecording: recordings_.ExportRecording(value); break;
    case cmdi::kNextVideo: streams_.NextVideo(); break;
    case cmdi::kSelectVideo: streams_.SelectVideo(value); break;
    case cmdi::kAudioKey: streams_.AudioKey(); break;
    case cmdi::kSelectAudio:
        // Audio position changes are refused while a recording runs.
        if (!(stateFlags_ & state::kRecording)) streams_.SelectAudioPosition(value);
        break;
    case cmdi::kVideoChoice:
        // The video choice is offered only with more than one video stream.
        if (streams_.VideoStreamCount() > 1) Notify(evt::kVideoSelection, &value, sizeof value);
        break;
    // The value is narrowed to 16 bits.
    case cmdi::kSignalRequests: devices_.AddSignalRequests(static_cast<int16_t>(value)); break;
    default: break;
    }
}

int TvController::CommandData(int code, void* data, int size) {
    PassLock();
    switch (code) {
    case cmdd::kSelectAudioLanguage:
        // The language code is three bytes, so anything shorter is ignored.
        if (data && size >= 3) streams_.SelectAudioByLanguage(static_cast<const char*>(data));
        break;
    case cmdd::kStoreFavourites:
        if (data && size >= static_cast<int>(sizeof(FavouritesBlock)))
            channels_.StoreFavourites(*static_cast<const FavouritesBlock*>(data));
        break;
    case cmdd::kStartScan:
        // A scan starts only with a connected receiver; the scan state goes out as 0 before
        // StartScan and 1 after.
        if (data && size >= static_cast<int>(sizeof(SCAN_SEED_DESCR)) && devices_.Connected()) {
            NotifyValue(evt::kScanState, 0);
            context_.source.StartScan(static_cast<const SCAN_SEED_DESCR*>(data));
            NotifyValue(evt::kScanState, 1);
        }
        break;
    case cmdd::kRelayOsdChoosePoint: Notify(evt::kOsdClick, data, size); break;
    case cmdd::kRelayOsdClick: Notify(evt::kOsdChoosePoint, data, size); break;
    case cmdd::kRelayViewerSize: Notify(evt::kViewerSize, data, size); break;
    case cmdd::kRelayOsdWheel: Notify(evt::kOsdWheel, data, size); break;
    case cmdd::kExportProgress:
        if (data && size >= static_cast<int>(sizeof(ExportProgress)))
            recordings_.ReportExportProgress(*static_cast<const ExportProgress*>(data));
        break;
    case cmdd::kApplyRecordingSettings:
        if (data && size >= static_cast<int>(sizeof(RecordingSettingsBlock)))
            recordings_.ApplySettings(*static_cast<const RecordingSettingsBlock*>(data));
        break;
    case cmdd::kCycleAudioMode:
        if (data && size >= static_cast<int>(sizeof(int))) streams_.CycleAudioMode(static_cast<int*>(data));
        break;
    case cmdd::kAddTimer:
    case cmdd::kRemoveTimerForEvent:
    case cmdd::kToggleTimerForEvent:
    case cmdd::kShowTimerForEditing:
    case cmdd::kEditTimer:
        // Each of the five timer commands is checked against the event entry's size, since
        // TimerCommand reads the block as one.
        if (data && size >= static_cast<int>(sizeof(_EPG_SCHEDULE_ENTRY))) TimerCommand(code, data);
        break;
    case cmdd::kRelay4097: Notify(evt::kRelay4097, nullptr, 0); break;
    case cmdd::kRelay4098: Notify(evt::kNoSignalText, data, size); break;
    case cmdd::kRelay4099: Notify(evt::kRelay4099, nullptr, 0); break;
    default: break;
    }
    return 1;
}

// The 844-byte record of a timer command is an event entry and a timer
// record alike; copied, since the sender's block need not be aligned.
void TvController::TimerCommand(int code, const void* data) {
    _EPG_SCHEDULE_ENTRY event;
    std::memcpy(&event, data, sizeof event);
    // The record is built from the event for every code but used only by add and edit.
    const timers::TimerRecord record = timers::TimerFromEvent(event);
    switch (code) {
    case cmdd::kAddTimer: timers_.AddTimer(record); break;
    case cmdd::kRemoveTimerForEvent: timers_.RemoveForEvent(event); break;
    case cmdd::kToggleTimerForEvent: timers_.ToggleForEvent(event); break;
    case cmdd::kShowTimerForEditing: timers_.ShowForEditing(event); break;
    case cmdd::kEditTimer: timers_.EditTimer(record); break;
    default: break;
    }
}

void TvController::Exit() {
    // Time-shift alone is not a recording; any timer in the list, running or not, also brings the
    // question.
    const bool recordingProper = (stateFlags_ & state::kRecording) && !(stateFlags_ & state::kTimeShift);
    if ((recordingProper || pendingTimers_ > 0 || timers_.List().Count() > 0) &&
        !context_.prompt.AskYesNo("Currently recording or timer pending!\nDo you really want to exit?\n"))
        return;
    // On a yes, or when nothing needed asking, closing is left to onCloseRequest when set.
    if (onCloseRequest) onCloseRequest();
}

void TvController::SetRecording(bool recording, bool timeShift) {
    // Both bits are cleared first; time-shift is set only with recording, so SetRecording(false,
    // true) clears both.
    stateFlags_ &= ~(state::kRecording | state::kTimeShift);
    if (recording) stateFlags_ |= state::kRecording;
    if (recording && timeShift) stateFlags_ |= state::kTimeShift;
}

} // namespace telvana::app
