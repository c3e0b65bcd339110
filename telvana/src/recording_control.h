#pragma once
// RecordingControl: the recorder half of the controller. It starts and
// stops recordings and the time-shift buffer (live television paused by
// recording it and playing the file behind the live point), names them,
// keeps the recordings list (MovieList, held by ChannelControl, whose
// channel keys step through it), plays recordings at the trick speeds the
// user steps through, follows the playback position every second, deletes
// and exports recordings, takes screenshots and applies the recording
// settings of the settings sheet.
//
// The kernel writes and reads the files; this class decides what is
// recorded, under which name, and how the playback state moves. Every
// state change shows in the hub's StateFlags (playing, recording,
// time-shift and exactly one speed bit while playing).
//
// Threads: user-interface thread only; the kernel's players run on their
// own threads behind the port, the export jobs behind the export port.
// Lifetime: owned by the TvController, with the context, channels, stream
// selection, recorder settings and live link it is given.
#include "korvex/live_link.h"
#include "telvana/src/channel_control.h"
#include "telvana/src/controller_context.h"
#include "telvana/src/recorder_settings.h"
#include "telvana/src/stream_selection.h"
#include "telvana/src/timer_recorder.h"

#include <array>
#include <functional>
#include <string>

namespace telvana::app {

inline constexpr int kExportSlots = 9;

// Event 65: where the playback stands. Without playback: the name, 1, 0.
struct PlaybackPosition {
    const char* name; // the current recording's display name
    uint32_t lengthMs;
    uint32_t positionMs;
};

// Command 1024 broadcasts the controller's copy (event 1026); data command
// 1025 applies each word whose bit is in the change mask.
namespace recmask {
inline constexpr uint32_t kFolder = 0x1;
inline constexpr uint32_t kTimeShiftSize = 0x4;
inline constexpr uint32_t kTileSize = 0x8;
inline constexpr uint32_t kTiling = 0x10;
inline constexpr uint32_t kRemoveTimeShiftFile = 0x20;
inline constexpr uint32_t kTvFormat = 0x80;
inline constexpr uint32_t kTvAudio = 0x100;
inline constexpr uint32_t kTvAc3 = 0x200;
inline constexpr uint32_t kTvTeletext = 0x400;
inline constexpr uint32_t kRadioFormat = 0x800;
inline constexpr uint32_t kVideoScreenshotFormat = 0x1000;
inline constexpr uint32_t kTeletextScreenshotFormat = 0x2000;
} // namespace recmask

struct RecordingSettingsBlock {
    uint32_t changeMask = 0;
    std::string folder;
    int32_t timeShiftMb = 0;
    int32_t tileKb = 0;
    int32_t tiling = 0;
    int32_t removeTimeShiftFile = 0;
    std::string lastRecordingPath; // not applied: the controller's own
    int32_t tvFormat = 0;
    int32_t tvAudio = 0;           // 1 the selected stream, 2 all audio streams
    int32_t tvAc3 = 0;
    int32_t tvTeletext = 0;
    int32_t radioFormat = 0;       // 0, 1 or 2
    int32_t videoScreenshotFormat = 0;
    int32_t teletextScreenshotFormat = 0;
};

// The export port when the program has none: no job ever starts.
class NoExports final : public ExportPort {
public:
    bool Start(int, const ExportRequest&) override { return false; }
    bool TakeProgress(int, ExportProgress*) override { return false; }
    void End(int) override {}
};

class RecordingControl final : public TimerRecorder {
public:
    RecordingControl(ControllerContext& context, ChannelControl& channels, StreamSelection& streams,
                     RecorderSettings& recorder, const korvex::LiveLink& link);

    // ---- commands
    void Record();           // 55
    void Pause();            // 49: on live television, starts the time-shift buffer
    void Play();             // 48
    void Slow();             // 47
    void Faster();           // 51
    void Slower();           // 52
    void Stop();             // 50
    // At shutdown: a running time-shift ends as with Stop, so that its
    // buffer file does not outlive the program when it is to be removed.
    void EndTimeShift();
    void Seek(uint32_t positionMs); // 53
    void GoToStart();               // 64
    void GoToEnd();                 // 65: the live end of a time-shift
    void SelectRecording(int index); // 97
    void DeleteRecording(int index); // 99
    void ExportRecording(int index); // 100
    // 98, and at start (where the start's own announcement tells the views).
    void RescanRecordings(bool announce = true);
    void Screenshot();               // 1536
    void OpenFolder() const;         // 59: through onOpenFolder
    void SetViewMode(int mode) { viewMode_ = mode; } // 62: 2 means teletext is shown
    void BroadcastSettings();                         // 1024
    void ApplySettings(const RecordingSettingsBlock& block); // 1025
    void ReportExportProgress(const ExportProgress& progress); // 1280
    void CancelExport(int slot);                                // 1281

    // ---- for the timer concern: the tuned service is recorded under
    // `name` (made safe as a file name). A recording started so is never
    // deleted by Stop and is flagged as the timer's. False when the
    // recorder is busy or the kernel refused.
    bool StartRecording(const std::string& name, bool byTimer);
    void StopRecording();
    bool RecordingByTimer() const { return recordingByTimer_; }
    // The timer control's view of the above (timer_recorder.h).
    bool StopForTimer() override;
    bool StartTimerRecording(const std::string& name) override { return StartRecording(name, true); }
    bool StopTimerRecording() override;
    // After the user stopped a recording (the timer list learns of it).
    std::function<void()> onRecordingStopped;
    // The player commands, told before they act (a seek after it
    // succeeded, pause only when it acts), so that the control panel can
    // show the matching button state.
    std::function<void(int command)> onPlayerCommand;
    // Shows the recordings folder in the desktop's file manager.
    std::function<void(const std::string& folder)> onOpenFolder;
    // Right before the kernel is asked for a change of the picture shown
    // (pause, a speed change, a seek, back to live), with what it is: the
    // view keeps its picture through the kernel's flush and watches for the
    // next one; `freeze`: a pause, whose picture stands from the key on.
    std::function<void(const char* change, bool freeze)> onPictureChange;

    // ---- ticks
    void WatchPlayback(); // every second while playing
    void TickExports();   // every "tvtimer" tick

    void SetExportPort(ExportPort& exports) { exports_ = &exports; }
    // How the time-shift start waits for the kernel's first block; tests
    // replace it so that nothing really sleeps.
    std::function<void(int milliseconds)> wait;

    int Speed() const { return speed_; }
    int PlayingIndex() const { return playingIndex_; }
    const std::string& LastRecordingPath() const { return lastRecordingPath_; }
    const ExportProgress& Export(int slot) const { return slots_.at(slot).progress; }
    bool ExportBusy(int slot) const { return slots_.at(slot).busy; }
    const _SERVICE_INFO& PlaybackServiceInfo() const { return playbackInfo_; }

private:
    struct ExportSlot {
        bool busy = false;
        bool updated = false; // progress arrived and is not delivered yet
        ExportProgress progress{};
    };

    bool Playing() const;
    bool Live() const;
    _NXDVRSTREAMDESC RecordingDescription(bool timeShift, uint32_t* format) const;
    std::string NewPath(const std::string& name) const;
    std::string ChannelName() const;
    bool StartTimeShift();
    bool OpenTimeShiftPlayback(const std::string& path, _NXDVRSTREAMDESC* desc);
    bool StartPlayback(int index);
    void StopPlayback();
    void FillPlaybackInfo(const _NXDVRSTREAMDESC& desc);
    bool TrySpeed(int speed);
    void SetSpeed(int speed);
    void ClearPlaying();
    void PictureChange(const char* change, bool freeze = false) const;
    void TellPanel(int command) const;
    bool SeekTo(uint32_t positionMs);
    void EndRecorder();
    void ListNewRecording(const std::string& path, uint32_t format);
    void BroadcastPosition();
    void BroadcastIdlePosition();
    void BroadcastState();
    void EndExport(int slot);
    const char* CurrentName() const;

    ControllerContext& context_;
    ChannelControl& channels_;
    StreamSelection& streams_;
    RecorderSettings& recorder_;
    const korvex::LiveLink& link_;
    NoExports noExports_;
    ExportPort* exports_ = &noExports_;
    MovieList& movies_;

    int speed_ = 0;
    int playingIndex_ = -1;
    bool playingTimeShift_ = false;
    std::string playingName_;
    std::string timeShiftPath_;     // the buffer file while a time-shift runs
    std::string lastRecordingPath_; // the last recording or buffer started
    bool recordingByTimer_ = false;
    int viewMode_ = 0;
    _SERVICE_INFO playbackInfo_{};
    std::array<ExportSlot, kExportSlots> slots_{};
};

} // namespace telvana::app
