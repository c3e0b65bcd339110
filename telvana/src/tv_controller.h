#pragma once
// TvController: owns the application's state and is the hub every view talks
// to. Views send numbered commands (commands.h) and hear numbered events; the
// controller drives the kernel and the stream source through their ports.
//
// Threads: every operation runs on the user-interface thread, except the two
// callbacks the kernel and the stream source's data thread call (they only
// set a flag or pass packets on). The periodic work is split into ticks
// that the application's timers call (controller_timers.h); nothing here
// reads a clock, so tests drive the ticks directly.
#include "telvana/src/commands.h"
#include "telvana/src/control_hub.h"
#include "telvana/src/ports.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace telvana::app {

inline constexpr int kMaxChannels = 4000;
inline constexpr int kNameSize = 256;
inline constexpr int kMaxMovies = 128;
inline constexpr int kExportSlots = 9;

// The current favourites list as the views see it (event 16 whole, event 17
// as a pointer whose first member is the current index).
struct ChannelTable {
    int32_t currentIndex;
    int32_t count;
    char names[kMaxChannels][kNameSize]; // as broadcast: a length byte, then the characters
};
static_assert(sizeof(ChannelTable) == 1024008);

// The recordings on disk (event 48).
struct MovieList {
    int32_t currentIndex;
    int32_t count;
    int32_t reserved;
    char names[kMaxMovies][kNameSize];
    char paths[kMaxMovies][kNameSize];
    uint32_t format[kMaxMovies];
    uint32_t flags[kMaxMovies];
};
static_assert(sizeof(MovieList) == 66572);

// Event 257: the receivers found.
struct DeviceListRecord {
    int32_t current;
    int32_t count;
    char names[32][128];
};
static_assert(sizeof(DeviceListRecord) == 4104);

// Data command 147.
struct FavouritesBlock {
    int32_t list;
    const SERVICE_DESCR* services; // kServices entries
};

// Data command 1280: the progress an export job reports for its slot.
struct ExportProgress {
    int32_t slot; // 0..kExportSlots-1
    int32_t percent;
    int32_t finished;
};

// Values of the "Telvana" settings section and the timer periods.
struct ControllerSettings {
    int tvChannel = 0;
    int radioChannel = 0;
    int favList = 0;
    int volume = 100;
    std::string lastDevice;
    int timeshiftMb = 2000;
    int recTileKb = 4044800;
    int enableTiling = 0;
    int removeTsFile = 1;
    int tvRecFormat = 4;
    int tvRecAudio = 1;
    int tvRecAc3 = 0;
    int tvRecTeletext = 0;
    int radioRecFormat = 1;
    int videoScreenshotFormat = 1;
    int teletextScreenshotFormat = 1;
    std::string moviePath;
    int disableMceServices = 0;
    std::string skin = "default";
    int chaninfoTimeout = 10;
    int volumeTimeout = 1;
    int zaplistTimeout = 10;
    int preRecInterval = 300;
    int postRecInterval = 600;
    int ttxTimerMs = 500;
    int tvTimerMs = 500;
    int disableEpg = 0;
};

// Tile sizes outside 1474..40960000 KB fall back to the default.
int ClampRecTileKb(int kilobytes);

class TvController : public ControlHub {
public:
    enum StartResult {
        kStarted = 0,
        kNoMediaFramework = 1, // media framework too old or no overlay
        kNoAudio = 2,          // kept for the codes' sake: a missing sound device is not fatal
        kNoFilter = 3,
        kKernelFailed = 4,
    };

    TvController(KernelPort& kernel, SourcePort& source, SettingsStore& settings, UserPrompt& prompt);
    ~TvController() override;

    // The start-up sequence up to connecting the receiver; the caller then
    // starts the timers. Anything but kStarted: the program ends (after
    // Shutdown).
    int Start();
    // Stops the kernel, writes the settings and lets the receiver go. Runs
    // once; the destructor calls it when the owner did not.
    void Shutdown();

    int Command(int code) override;
    int CommandParam(int code, int value) override;
    int CommandData(int code, void* data, int size) override;

    // Ticks of the application's timers.
    void Tick100ms();        // kernel and stream source
    void TickNumberEntry();  // every 500 ms
    void TickTeletext();     // every "ttxtimer" ms
    void TickSignal();       // every "tvtimer" ms
    void TickSecond();       // every 1000 ms
    // The stream source queued work (a service's tables are in, a scan step
    // is done): it is done now instead of at the next 100 ms tick.
    void ProcessSourceWork();

    // The receiver's device node went away or came back (udev).
    void OnDeviceRemoved(const std::string& path);
    void OnDeviceArrived(const std::string& path);

    // Set by the window: asked when the exit command goes ahead.
    std::function<void()> onCloseRequest;
    // The window's picture area (a video::VideoSurface) that the viewer
    // attaches to during Start(); without one the program runs without a
    // picture. The window keeps it alive until Shutdown().
    void SetViewerWindow(void* window) { viewerWindow_ = window; }
    // The picture area changed size or place: the viewer follows it.
    void ViewerGeometryChanged();
    bool ViewerAttached() const { return viewerAttached_; }
    // After each tune the kernel accepted, with the service's name: the
    // next picture shown is that service's.
    std::function<void(const char* serviceName)> onTuned;
    // Right before the kernel is given a tune, with the service's name.
    std::function<void(const char* serviceName)> onKernelTune;
    // Each step from the start or a channel switch to the kernel's tune, as
    // it is reached (the program logs them with the time, so that start-up
    // and zap times can be split up).
    std::function<void(const char* step)> onStep;
    // Set by the OSD when it exists: whether a menu dialog is open.
    std::function<bool()> menuOpen;

    // The recorder control sets these; channel changes are refused while
    // recording.
    void SetRecording(bool recording, bool timeShift);
    void SetPendingTimers(int count) { pendingTimers_ = count; }
    void SetViewerVisible(bool visible);

    const ControllerSettings& Settings() const { return settings_; }
    const ChannelTable& Channels() const { return *channels_; }
    const MovieList& Movies() const { return *movies_; }
    int ListNumber() const { return listNumber_; }
    int PreviousIndex() const { return previousIndex_; }
    int Volume() const { return volume_; }
    bool Muted() const { return muted_; }
    int AudioPosition() const { return audioPosition_; }
    int AudioMode() const { return audioMode_; }
    int VideoIndex() const { return videoIndex_; }
    int AspectMode() const { return aspectMode_; }
    int SignalRequests() const { return signalRequests_; }
    bool DeviceConnected() const { return connected_; }
    const ExportProgress& Export(int slot) const { return exports_.at(slot); }
    bool NumberEntryActive() const { return entryInProgress_; }

private:
    struct AudioStream {
        int slot;     // 0..7 MPEG audio, 8 the AC-3 stream
        uint16_t pid;
        int video;    // the video stream it belongs to
        const char* language; // three bytes
    };

    void ReadSettings();
    void WriteSettings();
    void PrepareMovieFolder();
    void ConfigureRecorder();
    int SetUpViewer();
    void AttachViewer();
    void StoreChannelIndex(int list, int index);
    int StoredIndex(int list) const;

    // Devices and lists.
    void ConnectAtStart();
    bool ConnectDevice(int index);
    void ConnectCommand(int index);
    void BroadcastDeviceList();
    bool LoadList(int list, int index);
    void SelectList(int value);
    void EnsureFavouritesFromChannelList();
    void StartFirstScan();
    void StoreFavourites(const FavouritesBlock& block);

    // Channels.
    void SwitchChannel(int index);
    void StepChannel(int step);
    void Digit(int digit);
    void CompleteNumberEntry();

    // Streams.
    void OnSourceState(int code);
    void TuneKernel();
    std::vector<AudioStream> AudioStreams() const;
    std::vector<AudioStream> LanguageSlots() const;
    void SelectAudioPosition(int position);
    void SelectVideo(int video);
    void AudioKey();
    void CycleAudioMode(int* value);
    void NextAudioLanguage();
    void SelectAudioByLanguage(const char* code);
    void UseAudioStream(const AudioStream* stream);
    void ApplySelection(bool force = false);
    void UpdateDecoderFlags();
    int VideoStreamCount() const;

    // Volume.
    void SendEffectiveVolume();
    void SetVolume(int volume);
    void StepVolume(int step);
    void ToggleMute();

    void Exit();
    void Step(const char* step) {
        if (onStep) onStep(step);
    }
    void BroadcastChannelTable();
    void BroadcastCurrentIndex();

    static void KernelNotification(uint32_t code, void* parameter, void* context);
    static void StateCallback(int code, void* context);
    static void PacketCallback(unsigned char* buffer, int count, int size, void* context);

    KernelPort& kernel_;
    SourcePort& source_;
    SettingsStore& store_;
    UserPrompt& prompt_;
    ControllerSettings settings_;

    std::unique_ptr<ChannelTable> channels_;
    std::unique_ptr<MovieList> movies_;
    std::array<ExportProgress, kExportSlots> exports_{};

    bool started_ = false;
    bool shutDown_ = false;
    void* viewerWindow_ = nullptr;
    bool viewerAttached_ = false;
    bool ready_ = false;
    bool firstTickSent_ = false;
    std::atomic<bool> forwardPackets_{false};
    std::atomic<bool> teletextPending_{false};

    _NXDVRRECORDERPARAMS recorderParams_{};
    bool recorderConfigured_ = false;
    _NXDVRSELDECODERINFO selection_{0, -1, -1, 0};
    bool selectionCached_ = false;
    int kernelAudioSlot_ = -1;
    int kernelAc3Slot_ = -1;
    uint32_t volumeSent_ = 0xFFFFFFFFu;

    // Device.
    int deviceIndex_ = -1;
    bool connected_ = false;
    _NXSS_DEVICE_TRANSPORT_INFO device_{};
    std::string removedDevicePath_;

    // Lists and channels.
    int listNumber_ = -1;
    int previousIndex_ = 0;
    bool entryInProgress_ = false;
    bool entryJustTyped_ = false;
    int entryNumber_ = 0;
    bool firstScanRunning_ = false;

    // Streams.
    int videoIndex_ = 0;
    int audioPosition_ = 0;
    int audioMode_ = 0;
    int aspectMode_ = 0;
    bool viewerVisible_ = true;
    char languageCode_[3] = {};
    char lastShown_[128] = {}; // the service last reported in the log
    unsigned kernelTunes_ = 0;  // tunes the kernel accepted
    int languageCount_ = 0;

    int volume_ = 100;
    bool muted_ = false;
    int signalRequests_ = 0;
    int pendingTimers_ = 0;
};

} // namespace telvana::app
