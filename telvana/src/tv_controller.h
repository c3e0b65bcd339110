#pragma once
// TvController: the hub every view talks to. Views send numbered commands
// (commands.h) and hear numbered events; the controller routes each command
// to the concern that owns it (channels, stream selection, sound, devices,
// recorder settings, each a class of its own) and keeps the start-up,
// shutdown, viewer and teletext work. The concerns drive the kernel and the
// stream source through their ports; the live link joins the two.
//
// Threads: every operation runs on the user-interface thread, except the
// kernel's notification callback (it only sets a flag) and the live link's
// packet callback on the stream source's data thread (it only passes packets
// on while feeding is on). The periodic work is split into ticks
// that the application's timers call (controller_timers.h); nothing here
// reads a clock, so tests drive the ticks directly.
#include "korvex/live_link.h"
#include "telvana/src/channel_control.h"
#include "telvana/src/commands.h"
#include "telvana/src/control_hub.h"
#include "telvana/src/controller_context.h"
#include "telvana/src/device_control.h"
#include "telvana/src/osd_control.h"
#include "telvana/src/ports.h"
#include "telvana/src/recorder_settings.h"
#include "telvana/src/recording_control.h"
#include "telvana/src/sound_control.h"
#include "telvana/src/stream_selection.h"
#include "telvana/src/timer_control.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace telvana::app {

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
    void TickNumberEntry();  // every 500 ms; also the OSD tick (timed dialogs)
    void TickTeletext();     // every "ttxtimer" ms; also the guide's event list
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
    void SetViewerVisible(bool visible) { streams_.SetViewerVisible(visible); }
    // The recording control that records for timers; none: a due timer
    // tunes its channel and records nothing.
    void SetTimerRecorder(TimerRecorder* recorder) { timers_.SetRecorder(recorder); }
    TimerControl& Timers() { return timers_; }

    const ControllerSettings& Settings() const { return context_.settings; }
    const ChannelTable& Channels() const { return channels_.Channels(); }
    const MovieList& Movies() const { return channels_.Movies(); }
    int ListNumber() const { return channels_.ListNumber(); }
    int PreviousIndex() const { return channels_.PreviousIndex(); }
    int Volume() const { return sound_.Volume(); }
    bool Muted() const { return sound_.Muted(); }
    int AudioPosition() const { return streams_.AudioPosition(); }
    int AudioMode() const { return streams_.AudioMode(); }
    int VideoIndex() const { return streams_.VideoIndex(); }
    int AspectMode() const { return streams_.AspectMode(); }
    int SignalRequests() const { return devices_.SignalRequests(); }
    bool DeviceConnected() const { return devices_.Connected(); }
    const ExportProgress& Export(int slot) const { return recordings_.Export(slot); }
    // Recording, time-shift and playback; the timer concern starts and
    // stops its recordings through it.
    RecordingControl& Recordings() { return recordings_; }
    const RecordingControl& Recordings() const { return recordings_; }
    bool NumberEntryActive() const { return channels_.NumberEntryActive(); }
    telvana::osd::OsdManager* Osd() const { return osd_.Manager(); }

private:
    int StartKernel();
    int SetUpViewer();
    void AttachViewer();
    void LinkStreamSource();
    void AnnounceStart();
    void OnSourceState(int code);
    bool RelayToView(int code, int value);
    void RefreshEventList();
    void RouteParamCommand(int code, int value);
    bool RouteRecordingCommand(int code);
    void TimerCommand(int code, const void* data);
    void Exit();

    static void KernelNotification(uint32_t code, void* parameter, void* context);

    ControllerContext context_;
    korvex::LiveLink link_;
    StreamSelection streams_;
    SoundControl sound_;
    DeviceControl devices_;
    ChannelControl channels_;
    RecorderSettings recorder_;
    RecordingControl recordings_;
    OsdControl osd_;
    TimerControl timers_;

    bool started_ = false;
    bool shutDown_ = false;
    void* viewerWindow_ = nullptr;
    bool viewerAttached_ = false;
    bool ready_ = false;
    bool firstTickSent_ = false;
    std::atomic<bool> teletextPending_{false};
    int pendingTimers_ = 0;
};

} // namespace telvana::app
