#include "telvana/src/tv_controller.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <strings.h>

namespace telvana::app {
namespace {

constexpr const char* kSection = "Telvana";
constexpr int kDefaultTileKb = 4044800;
constexpr uint32_t kRequiredFrameworkVersion = 0x90000;
constexpr int kNoVideoPid = 8190; // video PIDs above this are treated as absent
constexpr int kAc3Slot = 8;

bool PidPresent(uint16_t pid) { return pid <= NXDVR_MAX_PID; }

bool HasLanguage(const char* code) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(code);
    const bool none = (bytes[0] == 0xFF && bytes[1] == 0xFF && bytes[2] == 0xFF) ||
                      (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0);
    return !none;
}

void Log(const char* text) { std::fprintf(stderr, "telvana: %s\n", text); }

std::string DefaultMoviePath() {
    const char* home = std::getenv("HOME");
    std::string base = home && *home ? home : "/tmp";
    return base + "/Videos/Telvana/";
}

} // namespace

int ClampRecTileKb(int kilobytes) {
    return kilobytes < 1474 || kilobytes > 40960000 ? kDefaultTileKb : kilobytes;
}

TvController::TvController(KernelPort& kernel, SourcePort& source, SettingsStore& settings, UserPrompt& prompt)
    : kernel_(kernel),
      source_(source),
      store_(settings),
      prompt_(prompt),
      channels_(std::make_unique<ChannelTable>()),
      movies_(std::make_unique<MovieList>()) {
    std::memset(channels_.get(), 0, sizeof(ChannelTable));
    std::memset(movies_.get(), 0, sizeof(MovieList));
}

TvController::~TvController() { Shutdown(); }

// ---------------------------------------------------------------- settings

void TvController::ReadSettings() {
    ControllerSettings& s = settings_;
    const auto get = [&](const char* key, int fallback) { return store_.GetInt(kSection, key, fallback); };
    s.tvChannel = std::max(0, get("tv channel", 0));
    s.radioChannel = std::max(0, get("radio channel", 0));
    s.favList = get("favlist", 0);
    if (s.favList != 0 && s.favList != 1) s.favList = 0;
    s.volume = std::clamp(get("volume", 100), 50, 100);
    s.lastDevice = store_.GetString(kSection, "last device", "");
    s.timeshiftMb = get("timeshift size", 2000);
    s.recTileKb = ClampRecTileKb(get("rec tile size", kDefaultTileKb));
    s.enableTiling = get("enable tiling", 0) != 0;
    s.removeTsFile = get("remove TS file", 1) != 0;
    s.tvRecFormat = get("Tv Rec Format", 4);
    s.tvRecAudio = get("Tv Rec Audio", 1);
    s.tvRecAc3 = get("Tv Rec AC3", 0);
    s.tvRecTeletext = get("Tv Rec Teletext", 0);
    s.radioRecFormat = get("Radio Rec Format", 1);
    s.videoScreenshotFormat = get("Video Screenshot Format", 1);
    s.teletextScreenshotFormat = get("Teletext Screenshot Format", 1);
    s.moviePath = store_.GetString(kSection, "movie path", DefaultMoviePath().c_str());
    s.disableMceServices = get("Disable_MCE_Services", 0) != 0;
    s.skin = store_.GetString(kSection, "Skin", "default");
    // The OSD time-outs are written back at once so that they can be found
    // and edited in the settings file.
    s.chaninfoTimeout = get("chaninfo timeout", 10);
    store_.PutInt(kSection, "chaninfo timeout", s.chaninfoTimeout);
    s.volumeTimeout = get("volume timeout", 1);
    store_.PutInt(kSection, "volume timeout", s.volumeTimeout);
    s.zaplistTimeout = get("zaplist timeout", 10);
    store_.PutInt(kSection, "zaplist timeout", s.zaplistTimeout);
    s.preRecInterval = get("pre rec intervall", 300);
    s.postRecInterval = get("post rec intervall", 600);
    s.ttxTimerMs = std::max(50, store_.GetInt("Timer", "ttxtimer", 500));
    s.tvTimerMs = std::max(50, store_.GetInt("Timer", "tvtimer", 500));
    s.disableEpg = store_.GetInt("Debug", "disable epg", 0) != 0;

    volume_ = s.volume;
    if (s.disableMceServices) Log("Disable_MCE_Services: no such recording services on this system; ignored");
    if (s.disableEpg) prompt_.ShowMessage("EPG disabled");
}

void TvController::WriteSettings() {
    const ControllerSettings& s = settings_;
    store_.PutInt(kSection, "volume", volume_);
    store_.PutInt(kSection, "favlist", s.favList);
    store_.PutInt(kSection, "tv channel", s.tvChannel);
    store_.PutInt(kSection, "radio channel", s.radioChannel);
    store_.PutString(kSection, "movie path", s.moviePath);
    store_.PutInt(kSection, "timeshift size", s.timeshiftMb);
    if (s.enableTiling) store_.PutInt(kSection, "rec tile size", s.recTileKb);
    store_.PutString(kSection, "last device", s.lastDevice);
    store_.PutInt(kSection, "enable tiling", s.enableTiling);
    store_.PutInt(kSection, "remove TS file", s.removeTsFile);
}

int TvController::StoredIndex(int list) const { return list == 1 ? settings_.radioChannel : settings_.tvChannel; }

void TvController::StoreChannelIndex(int list, int index) {
    if (list == 0) {
        settings_.tvChannel = index;
        store_.PutInt(kSection, "tv channel", index);
    } else if (list == 1) {
        settings_.radioChannel = index;
        store_.PutInt(kSection, "radio channel", index);
    }
}

void TvController::PrepareMovieFolder() {
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::is_directory(settings_.moviePath, error)) return;
    const std::string& path = settings_.moviePath;
    if (prompt_.AskYesNo("Create new recordings directory at " + path)) {
        fs::create_directories(path, error);
        if (!fs::is_directory(path, error))
            prompt_.ShowMessage("Creating a new recordings directory at " + path +
                                " failed\nYou will not be able to record or timeshift files.");
    } else {
        prompt_.ShowMessage(
            "You will not be able to record or timeshift files before you select a folder in the options");
    }
}

// ---------------------------------------------------------------- start-up

int TvController::Start() {
    if (started_) return kStarted;
    started_ = true;
    stateFlags_ = 0;
    listNumber_ = -1;
    ReadSettings();
    PrepareMovieFolder();

    Step("settings read");
    if (kernel_.Start(1, 0, 1, &TvController::KernelNotification, this) < 0) {
        prompt_.ShowMessage("The kernel could not start");
        return kKernelFailed;
    }
    ConfigureRecorder();

    uint32_t version = 0;
    if (kernel_.GetDXVersion(&version) < 0) {
        prompt_.ShowMessage("No media framework available");
        return kNoMediaFramework;
    }
    if (version < kRequiredFrameworkVersion) {
        prompt_.ShowMessage("Media framework version 9.0 or later required");
        return kNoMediaFramework;
    }
    if (const int result = SetUpViewer(); result != kStarted) return result;

    Step("kernel started");
    SendEffectiveVolume();
    AttachViewer();
    Step("viewer attached");

    source_.RegisterCallbacks(this, &TvController::StateCallback, &TvController::PacketCallback);
    forwardPackets_ = true;

    listNumber_ = settings_.favList;
    LoadList(listNumber_, StoredIndex(listNumber_));
    previousIndex_ = channels_->currentIndex;

    NotifyValue(evt::kFavouritesListNumber, listNumber_);
    Notify(evt::kMovieList, movies_.get(), sizeof(MovieList));
    Notify(evt::kCurrentMovie, &movies_->currentIndex, sizeof(int32_t));
    Notify(evt::kVolume, &volume_, sizeof volume_);
    Notify(evt::kTimersOverlap, nullptr, 0);
    Notify(evt::kTimerList, nullptr, 0);

    Step("lists loaded");
    ConnectAtStart();
    ready_ = true;
    return kStarted;
}

void TvController::ConfigureRecorder() {
    _NXDVRRECORDERPARAMS params{};
    params.timeShiftSize = static_cast<uint64_t>(settings_.timeshiftMb) * 1048576u;
    params.tileSize = static_cast<uint64_t>(settings_.recTileKb) * 1024u;
    if (recorderConfigured_ && std::memcmp(&params, &recorderParams_, sizeof params) == 0) return;
    if (recorderConfigured_) kernel_.SetupRecorder(nullptr);
    kernel_.SetupRecorder(&params);
    recorderParams_ = params;
    recorderConfigured_ = true;
}

int TvController::SetUpViewer() {
    int noVideo = 0, noAudio = 0, noOverlay = 0;
    kernel_.SetupViewer(nullptr, &noVideo, &noAudio, &noOverlay);
    if (noOverlay) {
        prompt_.ShowMessage("No Overlay available");
        return kNoMediaFramework;
    }
    // A machine without a sound card still shows television: the sound
    // output falls back to its null sink.
    if (noAudio) Log("No Audio available: running without sound");
    if (noVideo) {
        prompt_.ShowMessage("No Filter available");
        return kNoFilter;
    }
    return kStarted;
}

void TvController::AttachViewer() {
    if (!viewerWindow_) return;
    int noVideo = 0, noAudio = 0, noFilters = 0;
    const int32_t status = kernel_.SetupViewer(viewerWindow_, &noVideo, &noAudio, &noFilters);
    // Television without a picture is still worth running (sound, recording),
    // so a viewer that cannot be built is reported and not fatal.
    if (status < 0) {
        std::fprintf(stderr, "telvana: the viewer cannot be built (status 0x%08x%s): no picture\n",
                     static_cast<unsigned>(status), noFilters ? ", filters not registered" : "");
        return;
    }
    viewerAttached_ = true;
    if (noVideo) Log("the viewer has no picture output");
    if (noAudio) Log("the viewer has no sound output: running without sound");
}

void TvController::ViewerGeometryChanged() {
    if (!viewerAttached_ || shutDown_) return;
    kernel_.UpdateViewer(viewerWindow_, nullptr);
}

void TvController::ConnectAtStart() {
    source_.Explore();
    Step("receivers listed");
    int count = 0, current = -1;
    const _NXSS_DEVICE_TRANSPORT_INFO* table = source_.GetServerInfo(&count, &current);
    if (count <= 0 || !table) {
        if (!settings_.lastDevice.empty()) prompt_.ShowMessage("No device found");
        return;
    }
    int candidate = -1;
    for (int i = 0; i < count; ++i) {
        if (settings_.lastDevice != table[i].name) continue;
        candidate = i;
        if (std::strstr(table[i].suffix, "USB 1.1")) prompt_.ShowMessage("(USB 1.1 - no video)");
    }
    if (count == 1) {
        ConnectDevice(0);
    } else if (candidate >= 0) {
        ConnectDevice(candidate);
    }
}

void TvController::Shutdown() {
    if (!started_ || shutDown_) return;
    shutDown_ = true;
    ready_ = false;
    // The data thread may still deliver while the kernel goes: it must find
    // the forwarding closed rather than a kernel half torn down.
    forwardPackets_ = false;
    // The window outlives this call but not the program: the viewer lets go
    // of its surface before anything else is torn down.
    if (viewerAttached_) {
        kernel_.SetupViewer(nullptr, nullptr, nullptr, nullptr);
        viewerAttached_ = false;
    }
    kernel_.Stop();
    WriteSettings();
    if (!connected_) {
        settings_.lastDevice.clear();
    } else {
        source_.Disconnect();
        connected_ = false;
    }
    store_.PutString(kSection, "last device", settings_.lastDevice);
}

// ---------------------------------------------------------------- callbacks

void TvController::KernelNotification(uint32_t code, void* parameter, void* context) {
    auto* self = static_cast<TvController*>(context);
    if (code == NXDVR_NOTIFY_TELETEXT) self->teletextPending_ = true;
    self->kernel_.FreeNotificationParam(parameter);
}

void TvController::StateCallback(int code, void* context) { static_cast<TvController*>(context)->OnSourceState(code); }

void TvController::PacketCallback(unsigned char* buffer, int count, int size, void* context) {
    auto* self = static_cast<TvController*>(context);
    if (!self->forwardPackets_ || count <= 0 || size <= 0) return;
    self->kernel_.SendRawTS(buffer, static_cast<uint32_t>(count), static_cast<uint32_t>(size));
}

void TvController::OnSourceState(int code) {
    switch (code) {
    case strevan::kStateConnected:
        if (LoadList(listNumber_, StoredIndex(listNumber_))) {
            BroadcastChannelTable();
            BroadcastCurrentIndex();
        }
        break;
    case strevan::kStateServiceInfoReady:
        Step("tables ready");
        TuneKernel();
        break;
    case strevan::kStateScanStopped:
    case strevan::kStateScanFinished:
        Notify(evt::kScanProgress, source_.GetScanInfoDescr(), sizeof(SCAN_INFO_DESCR));
        Notify(evt::kScanProgress, nullptr, 0);
        if (firstScanRunning_) {
            firstScanRunning_ = false;
            EnsureFavouritesFromChannelList();
            if (listNumber_ < 0) listNumber_ = 0;
            if (LoadList(listNumber_, StoredIndex(listNumber_))) {
                BroadcastChannelTable();
                SwitchChannel(channels_->currentIndex);
            }
        }
        break;
    case strevan::kStateScanStep:
        Notify(evt::kScanProgress, source_.GetScanInfoDescr(), sizeof(SCAN_INFO_DESCR));
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- ticks

void TvController::ProcessSourceWork() {
    if (!started_ || shutDown_) return;
    source_.ProcessQueuedWork();
}

void TvController::Tick100ms() {
    kernel_.Timer100ms();
    source_.Timer100ms();
    if (ready_ && !firstTickSent_) {
        firstTickSent_ = true;
        Notify(evt::kFirstTick, nullptr, 0);
    }
}

void TvController::TickNumberEntry() {
    if (!entryInProgress_) return;
    if (entryJustTyped_) {
        entryJustTyped_ = false;
        return;
    }
    CompleteNumberEntry();
}

void TvController::TickTeletext() {
    if (!teletextPending_) return;
    _NXDVRTTXPAGE page{};
    if (kernel_.TeletextGetPage(&page) < 0) return; // keep the flag: try again next tick
    teletextPending_ = false;
    Notify(evt::kTeletextPage, &page, sizeof page);
}

void TvController::TickSignal() {
    const uint32_t packets = source_.TakePacketsReceived();
    int& flow = source_.DataFlowState();
    if (packets == 0 && flow != 0) Notify(evt::kNoSignal, nullptr, 0);
    if (packets != 0 && flow != 1) Notify(evt::kSignalBack, nullptr, 0);
    flow = packets != 0 ? 1 : 0;

    if (signalRequests_ > 0 && connected_) {
        SIGNAL_STATUS status{};
        if (source_.GetSignalStatus(&status) == 1) Notify(evt::kSignalStatus, &status, sizeof status);
        if (const _SERVICE_INFO* info = source_.GetServiceInfo())
            Notify(evt::kSignalServiceInfo, info, sizeof *info);
    }
}

void TvController::TickSecond() {
    if (!connected_) return;
    // Timer recordings are checked here first, once they exist.
    if (!settings_.disableEpg) source_.CheckEpgScan();
}

// ---------------------------------------------------------------- commands

int TvController::Command(int code) {
    PassLock();
    const RouteDecision route = RouteCommand(0, code, menuOpen && menuOpen());
    if (route.event >= 0) Notify(route.event, nullptr, 0);
    if (!route.ownEffect) return 1;

    switch (code) {
    case cmd::kExit: Exit(); return 1;
    case cmd::kChannelUp:
    case cmd::kChannelPageUp: StepChannel(+1); return 1;
    case cmd::kChannelDown:
    case cmd::kChannelPageDown: StepChannel(-1); return 1;
    case cmd::kYellow: NextAudioLanguage(); return 1;
    case cmd::kRed:
        NotifyValue(evt::kTimerListToggle, 0);
        Notify(evt::kTimersOverlap, nullptr, 0);
        Notify(evt::kTimerList, nullptr, 0);
        return 1;
    case cmd::kSelect: Notify(evt::kZapList, nullptr, 0); return 1;
    case cmd::kMute: ToggleMute(); return 1;
    case cmd::kVolumeUp: StepVolume(+2); return 1;
    case cmd::kVolumeDown: StepVolume(-2); return 1;
    case cmd::kDeviceList:
    case cmd::kDeviceListRefresh: BroadcastDeviceList(); return 1;
    case cmd::kChannelLists:
    case cmd::kFullChannelList: {
        int count = 0;
        const SERVICE_DESCR* all = source_.GetFullChannelList(&count);
        Notify(evt::kFullChannelList, all, sizeof all);
        if (code == cmd::kChannelLists) {
            int favCount = 0;
            const int list = std::max(listNumber_, 0);
            struct { int32_t list; const SERVICE_DESCR* services; } block{list, source_.GetFavChannelList(0, &favCount)};
            Notify(evt::kFavouritesList, &block, sizeof block);
        }
        return 1;
    }
    case cmd::kStopScan:
        NotifyValue(evt::kScanState, 1);
        source_.StopScan();
        return 1;
    case cmd::kTimerList:
        Notify(evt::kTimersOverlap, nullptr, 0);
        Notify(evt::kTimerList, nullptr, 0);
        return 1;
    case cmd::kSignalInfo:
        if (stateFlags_ & state::kLive) Notify(evt::kSignalInformation, nullptr, 0);
        return 1;
    default:
        // Commands without their own case (playback among them) end here.
        UpdateDecoderFlags();
        Notify(evt::kStateChanged, nullptr, 0);
        return 1;
    }
}

int TvController::CommandParam(int code, int value) {
    PassLock();
    const RouteDecision route = RouteCommand(1, code, menuOpen && menuOpen());
    if (route.event >= 0) Notify(route.event, &value, sizeof value);
    if (!route.ownEffect) return 1;

    // Commands that only open or close a view.
    struct Relay {
        int command;
        int event;
    };
    static constexpr Relay kRelays[] = {
        {cmdi::kEpgDetails, evt::kEpgDetails},          {cmdi::kTimerListToggle, evt::kTimerListToggle},
        {cmdi::kTeletext, evt::kTeletext},              {cmdi::kEpgSchedule, evt::kEpgSchedule},
        {cmdi::kTvFavouritesMenu, evt::kTvFavouritesMenu}, {cmdi::kRadioFavouritesMenu, evt::kRadioFavouritesMenu},
        {cmdi::kRecordingsMenu, evt::kRecordingsMenu},  {cmdi::kAudioLanguageMenu, evt::kAudioLanguageMenu},
        {cmdi::kMainMenu, evt::kMainMenu},              {cmdi::kTimerProgramming, evt::kTimerProgramming},
        {cmdi::kViewMode, evt::kViewMode},              {cmdi::kTeletextPage, evt::kGoToTeletextPage},
    };
    for (const Relay& relay : kRelays) {
        if (relay.command == code) {
            Notify(relay.event, &value, sizeof value);
            return 1;
        }
    }

    switch (code) {
    case cmdi::kDigit: Digit(value); break;
    case cmdi::kSetVolume: SetVolume(value); break;
    case cmdi::kAspectMode:
        if (value >= 0 && value <= 2) aspectMode_ = value;
        UpdateDecoderFlags();
        Notify(evt::kStateChanged, nullptr, 0);
        break;
    case cmdi::kInformation:
        if (stateFlags_ & state::kLive) Notify(evt::kTvInformation, &value, sizeof value);
        break;
    case cmdi::kSelectChannel: SwitchChannel(value); break;
    case cmdi::kConnectDevice: ConnectCommand(value); break;
    case cmdi::kFavouritesList: {
        const int list = value < 0 ? std::max(listNumber_, 0) : value;
        int count = 0;
        if (const SERVICE_DESCR* services = source_.GetFavChannelList(list, &count)) {
            struct { int32_t list; const SERVICE_DESCR* services; } block{list, services};
            Notify(evt::kFavouritesList, &block, sizeof block);
        }
        break;
    }
    case cmdi::kSelectList: SelectList(value); break;
    case cmdi::kPreRecInterval: settings_.preRecInterval = value; break;
    case cmdi::kPostRecInterval: settings_.postRecInterval = value; break;
    case cmdi::kCancelExport:
        if (value >= 0 && value < kExportSlots) exports_[value] = ExportProgress{value, 0, 0};
        break;
    case cmdi::kNextVideo: {
        const int count = VideoStreamCount();
        if (count > 0) SelectVideo((videoIndex_ + 1) % count);
        break;
    }
    case cmdi::kSelectVideo: SelectVideo(value); break;
    case cmdi::kAudioKey: AudioKey(); break;
    case cmdi::kSelectAudio:
        if (!(stateFlags_ & state::kRecording)) SelectAudioPosition(value);
        break;
    case cmdi::kVideoChoice:
        if (VideoStreamCount() > 1) Notify(evt::kVideoSelection, &value, sizeof value);
        break;
    case cmdi::kSignalRequests:
        signalRequests_ = std::max(0, signalRequests_ + static_cast<int16_t>(value));
        break;
    default: break;
    }
    return 1;
}

int TvController::CommandData(int code, void* data, int size) {
    PassLock();
    switch (code) {
    case cmdd::kSelectAudioLanguage:
        if (data && size >= 3) SelectAudioByLanguage(static_cast<const char*>(data));
        break;
    case cmdd::kStoreFavourites:
        if (data && size >= static_cast<int>(sizeof(FavouritesBlock)))
            StoreFavourites(*static_cast<const FavouritesBlock*>(data));
        break;
    case cmdd::kStartScan:
        if (data && size >= static_cast<int>(sizeof(SCAN_SEED_DESCR)) && connected_) {
            NotifyValue(evt::kScanState, 0);
            source_.StartScan(static_cast<const SCAN_SEED_DESCR*>(data));
            NotifyValue(evt::kScanState, 1);
        }
        break;
    case cmdd::kRelayOsdChoosePoint: Notify(evt::kOsdClick, data, size); break;
    case cmdd::kRelayOsdClick: Notify(evt::kOsdChoosePoint, data, size); break;
    case cmdd::kRelayViewerSize: Notify(evt::kViewerSize, data, size); break;
    case cmdd::kRelayOsdWheel: Notify(evt::kOsdWheel, data, size); break;
    case cmdd::kExportProgress:
        if (data && size >= static_cast<int>(sizeof(ExportProgress))) {
            const auto& progress = *static_cast<const ExportProgress*>(data);
            // Nine slots: 0..8. A slot number from elsewhere is never trusted.
            if (progress.slot >= 0 && progress.slot < kExportSlots) exports_[progress.slot] = progress;
        }
        break;
    case cmdd::kCycleAudioMode:
        if (data && size >= static_cast<int>(sizeof(int))) CycleAudioMode(static_cast<int*>(data));
        break;
    case cmdd::kRelay4097: Notify(evt::kRelay4097, nullptr, 0); break;
    case cmdd::kRelay4098: Notify(evt::kNoSignalText, data, size); break;
    case cmdd::kRelay4099: Notify(evt::kRelay4099, nullptr, 0); break;
    default: break;
    }
    return 1;
}

void TvController::Exit() {
    const bool recordingProper = (stateFlags_ & state::kRecording) && !(stateFlags_ & state::kTimeShift);
    if ((recordingProper || pendingTimers_ > 0) &&
        !prompt_.AskYesNo("Currently recording or timer pending!\nDo you really want to exit?\n"))
        return;
    if (onCloseRequest) onCloseRequest();
}

void TvController::SetRecording(bool recording, bool timeShift) {
    stateFlags_ &= ~(state::kRecording | state::kTimeShift);
    if (recording) stateFlags_ |= state::kRecording;
    if (recording && timeShift) stateFlags_ |= state::kTimeShift;
}

void TvController::SetViewerVisible(bool visible) {
    viewerVisible_ = visible;
    ApplySelection();
}

// ---------------------------------------------------------------- devices and lists

bool TvController::ConnectDevice(int index) {
    if (!source_.Connect(index)) {
        deviceIndex_ = -1;
        device_ = {};
        return false;
    }
    Step("receiver connected");
    if (!source_.TunerAndPidFilterReady()) return false;
    int count = 0, current = -1;
    const _NXSS_DEVICE_TRANSPORT_INFO* table = source_.GetServerInfo(&count, &current);
    deviceIndex_ = index;
    if (table && index < count) device_ = table[index];
    settings_.lastDevice = device_.name;
    store_.PutString(kSection, "last device", settings_.lastDevice);
    Notify(evt::kDeviceType, &device_.tuner_letter, 1);
    connected_ = true;

    int all = 0;
    source_.GetFullChannelList(&all);
    if (all == 0) {
        StartFirstScan();
        return true;
    }
    EnsureFavouritesFromChannelList();
    if (listNumber_ >= 0) {
        LoadList(listNumber_, StoredIndex(listNumber_));
        SwitchChannel(channels_->currentIndex);
    }
    return true;
}

void TvController::ConnectCommand(int index) {
    if (index >= 0) {
        const bool ok = ConnectDevice(index);
        if (!ok) connected_ = false;
        NotifyValue(evt::kDeviceConnected, ok ? index : -1);
        return;
    }
    if (source_.Disconnect()) {
        store_.PutString(kSection, "last device", settings_.lastDevice);
        connected_ = false;
        deviceIndex_ = -1;
        stateFlags_ &= ~state::kLive;
        NotifyValue(evt::kDeviceConnected, -1);
    }
}

void TvController::BroadcastDeviceList() {
    source_.Explore();
    int count = 0, current = -1;
    const _NXSS_DEVICE_TRANSPORT_INFO* table = source_.GetServerInfo(&count, &current);
    auto record = std::make_unique<DeviceListRecord>();
    std::memset(record.get(), 0, sizeof *record);
    record->current = current;
    record->count = std::clamp(count, 0, 32);
    for (int i = 0; table && i < record->count; ++i)
        std::snprintf(record->names[i], sizeof record->names[i], "%s %s", table[i].name, table[i].suffix);
    Notify(evt::kDeviceList, record.get(), sizeof *record);
}

void TvController::OnDeviceRemoved(const std::string& path) {
    const std::string current = source_.GetDevicePath();
    if (current.empty() || strcasecmp(current.c_str(), path.c_str()) != 0) return;
    removedDevicePath_ = path.substr(0, 254);
    source_.StopStream();
    kernel_.TuneStop();
    stateFlags_ &= ~state::kLive;
    store_.PutString(kSection, "last device", settings_.lastDevice);
    connected_ = false;
    deviceIndex_ = -1;
    BroadcastDeviceList();
    NotifyValue(evt::kDeviceConnected, -1);
}

void TvController::OnDeviceArrived(const std::string& path) {
    if (removedDevicePath_.empty() || strcasecmp(removedDevicePath_.c_str(), path.c_str()) != 0) return;
    removedDevicePath_.clear();
    source_.Restart();
    BroadcastDeviceList();
    ConnectCommand(0);
}

bool TvController::LoadList(int list, int index) {
    if (list < 0) return false;
    int count = 0;
    const SERVICE_DESCR* services = source_.GetFavChannelList(list, &count);
    if (!services || count <= 0) {
        channels_->count = 0;
        channels_->currentIndex = 0;
        return services != nullptr;
    }
    count = std::min(count, kMaxChannels);
    for (int i = 0; i < count; ++i) std::memcpy(channels_->names[i], services[i].service_name, kNameSize);
    channels_->count = count;
    // An index equal to the count is one past the end, as much out of range
    // as any larger one.
    channels_->currentIndex = index >= 0 && index < count ? index : 0;
    return true;
}

void TvController::SelectList(int value) {
    if (value == listNumber_ || (stateFlags_ & state::kRecording)) return;
    if (value == -2) value = listNumber_ == 0 ? 1 : listNumber_ == 1 ? -1 : 0;
    if (value == 1 && !source_.IsServiceTypeAvailable(2)) value = -1;
    if (value == listNumber_) return;
    if (value == 0 || value == 1) {
        listNumber_ = value;
        settings_.favList = value;
        store_.PutInt(kSection, "favlist", value);
        if ((stateFlags_ & state::kPlaying) && kernel_.PlayStop() >= 0) stateFlags_ &= ~state::kPlaying;
        LoadList(value, StoredIndex(value));
        previousIndex_ = channels_->currentIndex;
        SwitchChannel(channels_->currentIndex);
        BroadcastChannelTable();
        Notify(evt::kLiveListSelected, nullptr, 0);
        NotifyValue(evt::kFavouritesListNumber, value);
        return;
    }
    listNumber_ = -1;
    kernel_.TuneStop();
    stateFlags_ &= ~state::kLive;
    Notify(evt::kLiveEnded, nullptr, 0);
    NotifyValue(evt::kFavouritesListNumber, -1);
}

// A first-time user's TV list is the whole channel list, as the headless
// front end also makes it.
void TvController::EnsureFavouritesFromChannelList() {
    int favourites = 0;
    source_.GetFavChannelList(0, &favourites);
    if (favourites > 0) return;
    int count = 0;
    const SERVICE_DESCR* all = source_.GetFullChannelList(&count);
    if (!all || count <= 0) return;
    std::vector<SERVICE_DESCR> list(all, all + strevan::CServiceDatabase::kServices);
    source_.SetFavChannelList(0, list.data());
}

void TvController::StartFirstScan() {
    SCAN_SEED_DESCR* base = source_.GetScanSeed(0);
    if (!base) return;
    SCAN_SEED_DESCR seed = *base;
    seed.tuner_letter = source_.GetCurrentTunerType() == 'S' ? 'S' : 'T';
    seed.scan_options = strevan::kScanNew;
    Log("no channels yet: scanning the receiver's transponders");
    NotifyValue(evt::kScanState, 0);
    firstScanRunning_ = source_.StartScan(&seed) != 0;
    NotifyValue(evt::kScanState, 1);
}

void TvController::StoreFavourites(const FavouritesBlock& block) {
    if (!connected_ || !block.services) return;
    char currentName[kNameSize] = {};
    const bool isCurrent = block.list == listNumber_ && channels_->count > 0;
    if (isCurrent) std::memcpy(currentName, channels_->names[channels_->currentIndex], kNameSize);
    if (!source_.SetFavChannelList(block.list, block.services)) return;
    if (!isCurrent) return;
    int index = 0;
    for (int i = 0; i < strevan::CServiceDatabase::kServices; ++i) {
        const SERVICE_DESCR& entry = block.services[i];
        if (entry.service_id == 0xFFFF) continue;
        const int length = entry.service_name[0];
        if (length == static_cast<uint8_t>(currentName[0]) &&
            std::memcmp(entry.service_name, currentName, static_cast<size_t>(length) + 1) == 0) {
            index = i;
            break;
        }
    }
    StoreChannelIndex(block.list, index);
    LoadList(block.list, index);
    BroadcastChannelTable();
}

// ---------------------------------------------------------------- channels

void TvController::BroadcastChannelTable() { Notify(evt::kChannelList, channels_.get(), sizeof(ChannelTable)); }

void TvController::BroadcastCurrentIndex() {
    const ChannelTable* table = channels_.get();
    Notify(evt::kCurrentChannel, &table, sizeof table);
}

void TvController::SwitchChannel(int index) {
    if (!connected_) return;
    Step("channel switch");
    source_.AllowEpgScan(0); // the background guide scan pauses on every switch
    if (stateFlags_ & state::kRecording) {
        UpdateDecoderFlags();
        BroadcastCurrentIndex();
        return;
    }
    const int count = channels_->count;
    if (count <= 0 || listNumber_ < 0) return;
    if (index < 0) index = previousIndex_;
    if (index < 0 || index >= count) index = 0;

    // A new service starts with its first streams.
    videoIndex_ = 0;
    audioPosition_ = 0;
    audioMode_ = 0;
    NotifyValue(evt::kAudioPosition, audioPosition_);
    NotifyValue(evt::kVideoIndex, videoIndex_);
    NotifyValue(evt::kAudioMode, audioMode_);

    previousIndex_ = channels_->currentIndex;
    channels_->currentIndex = index;
    StoreChannelIndex(listNumber_, index);
    BroadcastCurrentIndex();
    Step("receiver tune");
    if (!source_.Tune(listNumber_, index)) return;
    Step("receiver tuned");
    const SERVICE_DESCR* service = source_.GetServiceDescriptor(listNumber_, index);
    if (service && (service->sdt_flags & 0x1)) {
        stateFlags_ |= state::kScrambled;
    } else {
        stateFlags_ &= ~state::kScrambled;
    }
    stateFlags_ |= state::kLive;
    source_.DataFlowState() = -1;
    Notify(evt::kEpgEventList, nullptr, 0);
    // The receiver may have the service's tables already (another service
    // of the same transponder was watched): the kernel is tuned now rather
    // than after whatever the views queued in reaction to this switch. The
    // decoder flags follow the kernel's tune then (they describe the old
    // service until it, and asking the decoder may wait for its picture
    // output).
    const unsigned kernelTunesBefore = kernelTunes_;
    source_.ProcessQueuedWork();
    if (kernelTunes_ == kernelTunesBefore || settings_.disableEpg) UpdateDecoderFlags();
}

void TvController::StepChannel(int step) {
    if (listNumber_ < 0) {
        if (movies_->count <= 0) return;
        movies_->currentIndex = (movies_->currentIndex + step + movies_->count) % movies_->count;
        Notify(evt::kCurrentMovie, &movies_->currentIndex, sizeof(int32_t));
        return;
    }
    const int count = channels_->count;
    if (count <= 0) return;
    SwitchChannel((channels_->currentIndex + step + count) % count);
}

void TvController::Digit(int digit) {
    if (digit < 0 || digit > 9) return;
    if (entryInProgress_ && entryNumber_ >= 100) {
        // Three digits make a whole number: the fourth starts the next one,
        // and the finished one is not lost.
        CompleteNumberEntry();
    }
    if (entryInProgress_ && entryNumber_ < 100) {
        entryNumber_ = entryNumber_ * 10 + digit;
    } else {
        entryNumber_ = digit;
    }
    entryInProgress_ = true;
    entryJustTyped_ = true;
}

void TvController::CompleteNumberEntry() {
    const int number = entryNumber_;
    entryInProgress_ = false;
    entryJustTyped_ = false;
    entryNumber_ = 0;
    const int count = channels_->count;
    if (count <= 0) return;
    SwitchChannel(count < number ? count - 1 : std::max(number - 1, 0));
}

// ---------------------------------------------------------------- streams

int TvController::VideoStreamCount() const {
    const _SERVICE_INFO* info = source_.GetServiceInfo();
    if (!info) return 0;
    int count = 0;
    for (int i = 0; i < strevan::kVideoSlots; ++i)
        if (info->video_pid[i] <= kNoVideoPid) count = i + 1;
    return count;
}

std::vector<TvController::AudioStream> TvController::AudioStreams() const {
    std::vector<AudioStream> streams;
    const _SERVICE_INFO* info = source_.GetServiceInfo();
    if (!info) return streams;
    for (int i = 0; i < strevan::kAudioSlots; ++i)
        if (PidPresent(info->audio_pid[i]))
            streams.push_back({i, info->audio_pid[i], info->audio_video_association[i] ? 1 : 0, info->audio_language[i]});
    if (PidPresent(info->ac3_pid)) streams.push_back({kAc3Slot, info->ac3_pid, 0, info->audio_language[kAc3Slot]});
    return streams;
}

std::vector<TvController::AudioStream> TvController::LanguageSlots() const {
    std::vector<AudioStream> slots;
    for (const AudioStream& stream : AudioStreams())
        if (HasLanguage(stream.language)) slots.push_back(stream);
    return slots;
}

void TvController::UseAudioStream(const AudioStream* stream) {
    if (!stream) {
        kernelAudioSlot_ = -1;
        kernelAc3Slot_ = -1;
    } else if (stream->slot == kAc3Slot) {
        kernelAudioSlot_ = -1;
        kernelAc3Slot_ = 0;
    } else {
        kernelAudioSlot_ = stream->slot;
        kernelAc3Slot_ = -1;
    }
    if (kernelAc3Slot_ == 0) {
        stateFlags_ |= state::kAc3;
    } else {
        stateFlags_ &= ~state::kAc3;
    }
}

void TvController::TuneKernel() {
    const _SERVICE_INFO* info = source_.GetServiceInfo();
    if (!info) return;
    // No NxDvrTuneStop first: the kernel's tune replaces the description,
    // flushes the decoder and resets the block builder under one lock, so a
    // stop before it would only leave the decoder without data for the
    // length of its flush wait.

    _NXDVRSTREAMDESC desc;
    NxDvrResetStreamDesc(&desc);
    if (const SERVICE_DESCR* service = source_.GetServiceDescriptor(listNumber_, channels_->currentIndex)) {
        const int length = std::min<int>(service->service_name[0], sizeof desc.serviceName - 1);
        std::memcpy(desc.serviceName, service->service_name + 1, static_cast<size_t>(length));
        desc.serviceName[length] = '\0';
    }
    const auto pidOf = [](uint16_t pid) { return PidPresent(pid) ? uint32_t{pid} : NXDVR_PID_NOT_PRESENT; };
    desc.serviceId = info->service_id;
    desc.transportStreamId = info->transport_stream_id;
    desc.origNetworkId = info->original_network_id;
    desc.pmtPid = pidOf(info->pmt_pid);
    if (videoIndex_ < 0 || videoIndex_ >= strevan::kVideoSlots || info->video_pid[videoIndex_] > kNoVideoPid)
        videoIndex_ = 0;
    desc.videoPid = info->video_pid[videoIndex_] <= kNoVideoPid ? info->video_pid[videoIndex_] : NXDVR_PID_NOT_PRESENT;
    desc.pcrPid = pidOf(info->pcr_pid);
    desc.teletextPid = pidOf(info->teletext_pid);
    for (int i = 0; i < strevan::kAudioSlots && i < NXDVR_AUDIO_SLOTS; ++i) desc.audioPid[i] = pidOf(info->audio_pid[i]);
    desc.ac3Pid[0] = pidOf(info->ac3_pid);
    for (int i = 0; i < strevan::kSubtitleSlots && i < NXDVR_AUDIO_SLOTS; ++i)
        desc.subtitlePid[i] = pidOf(info->subtitle_pid[i]);

    const std::vector<AudioStream> streams = AudioStreams();
    if (audioPosition_ < 0 || audioPosition_ >= static_cast<int>(streams.size())) audioPosition_ = 0;
    UseAudioStream(streams.empty() ? nullptr : &streams[static_cast<size_t>(audioPosition_)]);
    audioMode_ = 0;

    _NXDVRSELDECODERINFO selection{viewerVisible_ ? 0 : -1, kernelAudioSlot_, muted_ ? -1 : kernelAc3Slot_, audioMode_};
    Step("kernel tune");
    if (onKernelTune) onKernelTune(desc.serviceName);
    if (kernel_.TuneStream(&desc, &selection) == NXDVR_E_FAIL) return;
    Step("kernel tuned");
    ++kernelTunes_;
    selection_ = selection;
    selectionCached_ = true;
    if (std::strcmp(lastShown_, desc.serviceName) != 0) {
        std::snprintf(lastShown_, sizeof lastShown_, "%s", desc.serviceName);
        std::fprintf(stderr, "telvana: showing %d %s\n", channels_->currentIndex + 1, desc.serviceName);
    }
    if (onTuned) onTuned(desc.serviceName);

    if (!settings_.disableEpg) {
        auto presentFollowing = std::make_unique<_PRESENT_FOLLOWING_INFO>();
        if (!source_.GetCurrentNext(presentFollowing.get())) std::memset(presentFollowing.get(), 0, sizeof(_PRESENT_FOLLOWING_INFO));
        UpdateDecoderFlags();
        Notify(evt::kPresentFollowing, presentFollowing.get(), sizeof(_PRESENT_FOLLOWING_INFO));
        SIGNAL_STATUS status{};
        if (source_.GetSignalStatus(&status) == 1) Notify(evt::kSignalStatus, &status, sizeof status);
    }
    NotifyValue(evt::kVideoIndex, videoIndex_);
    Notify(evt::kServiceInformation, info, sizeof *info);
}

void TvController::ApplySelection(bool force) {
    const _NXDVRSELDECODERINFO wanted{viewerVisible_ ? 0 : -1, kernelAudioSlot_, muted_ ? -1 : kernelAc3Slot_,
                                      audioMode_};
    if (!force && selectionCached_ && std::memcmp(&wanted, &selection_, sizeof wanted) == 0) return;
    kernel_.SelectAVStream(&wanted);
    selection_ = wanted;
    selectionCached_ = true;
}

void TvController::SelectAudioPosition(int position) {
    const std::vector<AudioStream> streams = AudioStreams();
    // Positions come from views and remote keys: a negative one is as
    // invalid as one past the end.
    if (position < 0 || position >= static_cast<int>(streams.size())) position = 0;
    audioPosition_ = position;
    audioMode_ = 0;
    if (!streams.empty()) videoIndex_ = streams[static_cast<size_t>(position)].video;
    TuneKernel();
    NotifyValue(evt::kAudioPosition, audioPosition_);
    NotifyValue(evt::kVideoIndex, videoIndex_);
    NotifyValue(evt::kAudioMode, audioMode_);
}

void TvController::SelectVideo(int video) {
    if (stateFlags_ & state::kRecording) return;
    const int count = VideoStreamCount();
    if (count <= 0) return;
    videoIndex_ = std::clamp(video, 0, count - 1);
    const std::vector<AudioStream> streams = AudioStreams();
    audioPosition_ = 0;
    for (size_t i = 0; i < streams.size(); ++i) {
        if (streams[i].video == videoIndex_) {
            audioPosition_ = static_cast<int>(i);
            break;
        }
    }
    TuneKernel();
    NotifyValue(evt::kAudioPosition, audioPosition_);
    NotifyValue(evt::kVideoIndex, videoIndex_);
}

void TvController::AudioKey() {
    const std::vector<AudioStream> streams = AudioStreams();
    const bool recording = stateFlags_ & state::kRecording;
    const bool onAc3 = !streams.empty() && audioPosition_ < static_cast<int>(streams.size()) &&
                       streams[static_cast<size_t>(audioPosition_)].slot == kAc3Slot;
    if (!onAc3 && (audioMode_ < 2 || recording)) {
        audioMode_ = audioMode_ < 2 ? audioMode_ + 1 : 0;
        ApplySelection();
        NotifyValue(evt::kAudioMode, audioMode_);
        return;
    }
    if (recording) return;
    // After the last mode of a stream comes the next stream; past the end,
    // or into another video stream's audio, back to the first.
    int next = audioPosition_ + 1;
    if (next >= static_cast<int>(streams.size()) ||
        streams[static_cast<size_t>(next)].video != streams[static_cast<size_t>(audioPosition_)].video)
        next = 0;
    SelectAudioPosition(next);
}

void TvController::CycleAudioMode(int* value) {
    if (*value < 0) audioMode_ = 2;
    audioMode_ = (audioMode_ + 1) % 3;
    *value = audioMode_ == 0 ? 1 : 0;
    ApplySelection();
    NotifyValue(evt::kAudioMode, audioMode_);
}

void TvController::NextAudioLanguage() {
    if (languageCount_ <= 0) return;
    const std::vector<AudioStream> slots = LanguageSlots();
    if (slots.empty()) return;
    audioPosition_ = (audioPosition_ + 1) % languageCount_;
    const AudioStream& stream = slots[static_cast<size_t>(audioPosition_) % slots.size()];
    UseAudioStream(&stream);
    ApplySelection();
    NotifyValue(evt::kAudioMode, audioMode_);
    NotifyValue(evt::kAudioPosition, audioPosition_);
}

void TvController::SelectAudioByLanguage(const char* code) {
    std::memcpy(languageCode_, code, sizeof languageCode_);
    const std::vector<AudioStream> slots = LanguageSlots();
    languageCount_ = static_cast<int>(slots.size());
    audioPosition_ = 0;
    for (size_t i = 0; i < slots.size(); ++i) {
        if (std::memcmp(slots[i].language, languageCode_, sizeof languageCode_) == 0) {
            audioPosition_ = static_cast<int>(i);
            break;
        }
    }
    NotifyValue(evt::kAudioMode, audioMode_);
    NotifyValue(evt::kAudioPosition, audioPosition_);
    if (slots.empty()) return;
    UseAudioStream(&slots[static_cast<size_t>(audioPosition_)]);
    ApplySelection();
}

void TvController::UpdateDecoderFlags() {
    _NXDVRDECODERINFO info{};
    kernel_.GetDecoderInfo(&info);
    stateFlags_ &= ~(state::kAspectMask | state::kStereo);
    switch (aspectMode_) {
    case 1: stateFlags_ |= state::kAspectZoom; break;
    case 2: stateFlags_ |= state::kAspectWide; break;
    default: stateFlags_ |= (info.status[0] & 0x2) ? state::kAspect16x9 : state::kAspect4x3; break;
    }
    if (info.status[12] & 0x2) stateFlags_ |= state::kStereo;
}

// ---------------------------------------------------------------- volume

void TvController::SendEffectiveVolume() {
    const uint32_t effective = muted_ || volume_ <= 50 ? 0u : static_cast<uint32_t>(volume_);
    if (effective == volumeSent_) return;
    kernel_.SetVolume(effective);
    volumeSent_ = effective;
}

void TvController::SetVolume(int volume) {
    volume_ = std::clamp(volume, 50, 100);
    muted_ = false;
    stateFlags_ &= ~state::kMuted;
    SendEffectiveVolume();
    Notify(evt::kVolume, &volume_, sizeof volume_);
}

void TvController::StepVolume(int step) {
    if (step > 0 && volume_ >= 100) return;
    if (muted_) {
        muted_ = false;
        stateFlags_ &= ~state::kMuted;
        ApplySelection();
    }
    volume_ = std::clamp(volume_ + step, 50, 100);
    SendEffectiveVolume();
    settings_.volume = volume_;
    store_.PutInt(kSection, "volume", volume_);
    Notify(evt::kVolume, &volume_, sizeof volume_);
}

void TvController::ToggleMute() {
    muted_ = !muted_;
    stateFlags_ ^= state::kMuted;
    SendEffectiveVolume();
    ApplySelection();
    UpdateDecoderFlags();
    Notify(evt::kStateChanged, nullptr, 0);
}

} // namespace telvana::app
