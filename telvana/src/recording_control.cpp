#include "telvana/src/recording_control.h"

#include "epgorn/dvb_text.h"
#include "korvex/recording_kinds.h"
#include "telvana/recordings/recording_names.h"
#include "telvana/src/play_speed.h"

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

namespace telvana::app {
namespace {

using korvex::NXDVR_KIND_AC3;
using korvex::NXDVR_KIND_MPEG_AUDIO;
using korvex::NXDVR_KIND_TS;

constexpr int kFirstBlockWaitMs = 20;
constexpr int kTimeShiftOpenLimitMs = 1000;
constexpr uint32_t kEndBackoffMs = 1000;
constexpr uint32_t kScreenshotQuality = 85;

// 8191 is the null packet's PID: never a stream worth recording.
bool StreamPid(uint16_t pid) { return pid <= 8190; }

void ClearStreamPids(_NXDVRSTREAMDESC& desc) {
    desc.videoPid = NXDVR_PID_NOT_PRESENT;
    desc.teletextPid = NXDVR_PID_NOT_PRESENT;
    for (int slot = 0; slot < NXDVR_AUDIO_SLOTS; ++slot) {
        desc.audioPid[slot] = NXDVR_PID_NOT_PRESENT;
        desc.ac3Pid[slot] = NXDVR_PID_NOT_PRESENT;
        desc.subtitlePid[slot] = NXDVR_PID_NOT_PRESENT;
    }
}

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

RecordingControl::RecordingControl(ControllerContext& context, ChannelControl& channels, StreamSelection& streams,
                                   RecorderSettings& recorder, const korvex::LiveLink& link)
    : context_(context),
      channels_(channels),
      streams_(streams),
      recorder_(recorder),
      link_(link),
      movies_(channels.Movies()) {
    wait = [](int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); };
    std::memset(&playbackInfo_, 0xFF, sizeof playbackInfo_);
}

bool RecordingControl::Playing() const { return (context_.stateFlags & state::kPlaying) != 0; }
bool RecordingControl::Live() const { return (context_.stateFlags & state::kLive) != 0; }

// ---------------------------------------------------------------- naming

std::string RecordingControl::ChannelName() const {
    const std::string broadcast = channels_.CurrentServiceName();
    return epgorn::DvbTextToUtf8(reinterpret_cast<const uint8_t*>(broadcast.data()), broadcast.size());
}

std::string RecordingControl::NewPath(const std::string& name) const {
    return recordings::RecordingPath(context_.settings.moviePath, name);
}

_NXDVRSTREAMDESC RecordingControl::RecordingDescription(bool timeShift, uint32_t* format) const {
    const _SERVICE_INFO* found = context_.source.GetServiceInfo();
    _SERVICE_INFO info;
    std::memset(&info, 0xFF, sizeof info);
    if (found) info = *found;
    _NXDVRSTREAMDESC desc = link_.Description();
    ClearStreamPids(desc);
    const auto& s = context_.settings;
    const int slot = streams_.KernelAudioSlot();
    const uint16_t currentAudio = slot >= 0 && slot < NXDVR_AUDIO_SLOTS ? info.audio_pid[slot] : 0xFFFF;
    int audioPlace = 0;
    const auto addAudio = [&](uint16_t pid) {
        if (StreamPid(pid) && audioPlace < NXDVR_AUDIO_SLOTS) desc.audioPid[audioPlace++] = pid;
    };
    const auto addEveryAudio = [&] {
        for (uint16_t pid : info.audio_pid) addAudio(pid);
    };

    if (channels_.ListNumber() == 1) {
        const bool ac3 = StreamPid(info.ac3_pid);
        if (s.radioRecFormat == 0) {
            addEveryAudio();
            if (ac3) desc.ac3Pid[0] = info.ac3_pid;
            *format = NXDVR_KIND_TS;
        } else if (s.radioRecFormat == 2 && ac3) {
            desc.ac3Pid[0] = info.ac3_pid;
            *format = NXDVR_KIND_AC3;
        } else {
            addAudio(currentAudio);
            *format = NXDVR_KIND_MPEG_AUDIO;
        }
    } else {
        const int video = streams_.VideoIndex();
        const uint16_t videoPid = video >= 0 && video < strevan::kVideoSlots ? info.video_pid[video] : 0xFFFF;
        desc.videoPid = StreamPid(videoPid) ? videoPid : info.video_pid[0];
        if (!StreamPid(static_cast<uint16_t>(desc.videoPid))) desc.videoPid = NXDVR_PID_NOT_PRESENT;
        if (s.tvRecAudio == 2) addEveryAudio();
        else addAudio(currentAudio);
        // Without an AC-3 stream the selected audio (already first) stands in.
        if (s.tvRecAc3 && StreamPid(info.ac3_pid)) desc.ac3Pid[0] = info.ac3_pid;
        if (s.tvRecTeletext && StreamPid(info.teletext_pid)) desc.teletextPid = info.teletext_pid;
        *format = static_cast<uint32_t>(s.tvRecFormat);
    }
    // The buffer is played while it is written: only the TS kind can be.
    if (timeShift) *format = NXDVR_KIND_TS;
    return desc;
}

// ---------------------------------------------------------------- recording

void RecordingControl::Record() {
    TellPanel(cmd::kRecord);
    if (Live() && !context_.Recording()) {
        _NXDVRSYSTEMTIME now{};
        context_.kernel.GetTime(&now);
        StartRecording(recordings::RecordingName(ChannelName(), now), false);
    }
    BroadcastState();
}

bool RecordingControl::StartRecording(const std::string& name, bool byTimer) {
    if (context_.Recording()) return false;
    const std::string path = NewPath(name);
    if (path.empty()) return false;
    recorder_.ConfigureRecorder();
    uint32_t format = 0;
    const _NXDVRSTREAMDESC desc = RecordingDescription(false, &format);
    if (context_.kernel.Rec(path.c_str(), 0, format, &desc) < 0) return false;
    context_.stateFlags |= state::kRecording;
    lastRecordingPath_ = path;
    recordingByTimer_ = byTimer;
    ListNewRecording(path, format);
    return true;
}

void RecordingControl::StopRecording() {
    if (!context_.Recording()) return;
    if (context_.kernel.RecStop() >= 0) context_.stateFlags &= ~state::kRecording;
    recordingByTimer_ = false;
}

// A due timer takes the receiver: the time-shift ends as with Stop (its
// buffer goes when set to), a recording by hand is kept as it is.
bool RecordingControl::StopForTimer() {
    if (Playing()) StopPlayback();
    if ((context_.stateFlags & state::kTimeShift) && !timeShiftPath_.empty()) {
        Stop();
        return !context_.Recording();
    }
    if (context_.Recording()) StopRecording();
    return !context_.Recording();
}

bool RecordingControl::StopTimerRecording() {
    if (!context_.Recording()) return true;
    const bool stopped = context_.kernel.RecStop() >= 0;
    if (stopped) context_.stateFlags &= ~state::kRecording;
    recordingByTimer_ = false;
    return stopped;
}

void RecordingControl::ListNewRecording(const std::string& path, uint32_t format) {
    // A full list still records; the file shows after the next scan.
    if (!recordings::AppendMovie(movies_, FileNameOf(path), path, format, 1)) return;
    channels_.BroadcastMovies();
}

// ---------------------------------------------------------------- time-shift

void RecordingControl::TellPanel(int command) const {
    if (onPlayerCommand) onPlayerCommand(command);
}

void RecordingControl::PictureChange(const char* change, bool freeze) const {
    if (onPictureChange) onPictureChange(change, freeze);
}

void RecordingControl::Pause() {
    context_.Step("pause command");
    if (Live() && !Playing() && !context_.Recording()) {
        TellPanel(cmd::kPause);
        StartTimeShift();
    } else if (Playing()) {
        TellPanel(cmd::kPause);
        TrySpeed(0);
    }
    BroadcastState();
}

bool RecordingControl::StartTimeShift() {
    _NXDVRSYSTEMTIME now{};
    context_.kernel.GetTime(&now);
    const std::string path = NewPath(recordings::TimeShiftName(ChannelName(), now));
    if (path.empty()) return false;
    // The picture stops at the key, where the buffer begins.
    PictureChange("time-shift", true);
    recorder_.ConfigureRecorder();
    uint32_t format = 0;
    const _NXDVRSTREAMDESC desc = RecordingDescription(true, &format);
    if (context_.kernel.Rec(path.c_str(), 1, format, &desc) < 0) {
        PictureChange("live");
        return false;
    }
    ListNewRecording(path, format);
    context_.stateFlags |= state::kRecording | state::kTimeShift;
    timeShiftPath_ = path;
    lastRecordingPath_ = path;

    _NXDVRSTREAMDESC played{};
    if (!OpenTimeShiftPlayback(path, &played)) {
        context_.kernel.RecStop();
        PictureChange("live");
        // Nothing of the buffer runs any more: a later Stop must not take
        // it for a running time-shift (and delete whatever was recorded last).
        context_.stateFlags &= ~(state::kPlaying | state::kRecording | state::kTimeShift);
        timeShiftPath_.clear();
        return false;
    }
    playingIndex_ = movies_.currentIndex;
    playingTimeShift_ = true;
    playingName_ = FileNameOf(path);
    context_.stateFlags |= state::kPlaying;
    SetSpeed(0);
    context_.Step("time-shift paused");
    FillPlaybackInfo(played);
    BroadcastPosition();
    context_.Notify(evt::kPlaybackServiceInformation, &playbackInfo_, sizeof playbackInfo_);
    return true;
}

// The player needs the writer's first block in the file. Each attempt
// flushes the decoder and waits for the flush, failed or not, so an
// attempt is made once the writer reports something written (and, for a
// writer too slow to say so, every tenth look); until then the live
// picture goes on.
bool RecordingControl::OpenTimeShiftPlayback(const std::string& path, _NXDVRSTREAMDESC* desc) {
    constexpr int kAttemptEvery = 10;
    int looks = 0;
    for (int waited = 0; waited < kTimeShiftOpenLimitMs; waited += kFirstBlockWaitMs) {
        wait(kFirstBlockWaitMs);
        _NXDVRRECSTATUS status{};
        const bool written = context_.kernel.GetRecStatus(&status) >= 0 && status.recordingLengthMs > 0;
        if (!written && ++looks % kAttemptEvery != 0) continue;
        if (context_.kernel.PlayFile(path.c_str(), 0, 0, NXDVR_KIND_TS, desc) >= 0) return true;
    }
    return false;
}

// ---------------------------------------------------------------- playback

void RecordingControl::Play() {
    context_.Step("play command");
    TellPanel(cmd::kPlay);
    if (Playing() && playingIndex_ != movies_.currentIndex) StopPlayback();
    const bool noLiveList = channels_.ListNumber() == -1;
    if (!Playing() && (noLiveList || context_.Recording())) {
        StartPlayback(movies_.currentIndex);
    } else if (Playing()) {
        TrySpeed(speed_ == 10 ? 5 : 10);
    }
    streams_.UpdateDecoderFlags();
    BroadcastState();
}

bool RecordingControl::StartPlayback(int index) {
    if (index < 0 || index >= movies_.count) return false;
    _NXDVRSTREAMDESC desc{};
    PictureChange("playback");
    if (context_.kernel.PlayFile(movies_.paths[index], 0, 10, movies_.format[index], &desc) < 0) {
        context_.stateFlags &= ~state::kPlaying;
        return false;
    }
    playingIndex_ = index;
    playingTimeShift_ = false;
    playingName_ = movies_.names[index];
    context_.stateFlags |= state::kPlaying;
    SetSpeed(10);
    FillPlaybackInfo(desc);
    BroadcastPosition();
    context_.Notify(evt::kPlaybackServiceInformation, &playbackInfo_, sizeof playbackInfo_);
    return true;
}

void RecordingControl::StopPlayback() {
    PictureChange("stopped");
    if (context_.kernel.PlayStop() >= 0) ClearPlaying();
}

void RecordingControl::ClearPlaying() {
    context_.stateFlags &= ~(state::kPlaying | state::kSpeedMask);
    playingIndex_ = -1;
    playingTimeShift_ = false;
    speed_ = 0;
}

void RecordingControl::FillPlaybackInfo(const _NXDVRSTREAMDESC& desc) {
    std::memset(&playbackInfo_, 0xFF, sizeof playbackInfo_);
    playbackInfo_.video_pid[0] = static_cast<uint16_t>(desc.videoPid);
    for (int slot = 0; slot < strevan::kAudioSlots; ++slot) {
        playbackInfo_.audio_pid[slot] = static_cast<uint16_t>(desc.audioPid[slot]);
        if (!NxDvrPidPresent(desc.audioPid[slot])) continue;
        char* language = playbackInfo_.audio_language[slot];
        language[0] = 't';
        language[1] = 'r';
        language[2] = static_cast<char>('0' + slot);
    }
    playbackInfo_.ac3_pid = static_cast<uint16_t>(desc.ac3Pid[0]);
    if (NxDvrPidPresent(desc.ac3Pid[0])) std::memcpy(playbackInfo_.audio_language[strevan::kAudioSlots], "ac3", 3);
    playbackInfo_.teletext_pid = static_cast<uint16_t>(desc.teletextPid);
}

bool RecordingControl::TrySpeed(int speed) {
    if (speed == 0) PictureChange("paused", true);
    else PictureChange(speed_ == 0 ? "playback resumed" : "speed change");
    if (context_.kernel.PlayTrick(speed) < 0) {
        if (speed == 0) PictureChange("playing"); // the pause did not take
        return false;
    }
    SetSpeed(speed);
    return true;
}

void RecordingControl::SetSpeed(int speed) {
    speed_ = speed;
    context_.stateFlags = (context_.stateFlags & ~state::kSpeedMask) | SpeedBit(speed);
}

void RecordingControl::Slow() {
    if (TrySpeed(5)) context_.stateFlags |= state::kPlaying;
    BroadcastState();
}

void RecordingControl::Faster() {
    TellPanel(cmd::kFaster);
    if (!Playing()) return;
    const std::optional<int> next = FasterSpeed(speed_);
    if (!next) return;
    TrySpeed(*next);
    BroadcastState();
}

void RecordingControl::Slower() {
    TellPanel(cmd::kSlower);
    if (!Playing()) return;
    const std::optional<int> next = SlowerSpeed(speed_);
    if (!next) return;
    TrySpeed(*next);
    BroadcastState();
}

void RecordingControl::Seek(uint32_t positionMs) {
    if (SeekTo(positionMs)) TellPanel(cmdi::kSeek);
}

void RecordingControl::GoToStart() {
    TellPanel(cmd::kGoToStart);
    SeekTo(0);
}

void RecordingControl::GoToEnd() {
    TellPanel(cmd::kGoToEnd);
    SeekTo(0xFFFFFFFFu);
}

// The panel hears of a seek only once it took place; a failed seek keeps
// the speed and says nothing.
bool RecordingControl::SeekTo(uint32_t positionMs) {
    if (!Playing()) {
        BroadcastIdlePosition();
        return false;
    }
    context_.Step("seek command");
    PictureChange("seek");
    if (context_.kernel.PlaySeekAbs(positionMs) < 0) return false;
    if (speed_ == 0) TrySpeed(10);
    BroadcastPosition();
    return true;
}

void RecordingControl::Stop() {
    TellPanel(cmd::kStop);
    const bool timeShift = (context_.stateFlags & state::kTimeShift) != 0 && !timeShiftPath_.empty();
    if (Playing()) {
        const bool playedBuffer = playingTimeShift_;
        StopPlayback();
        if (!playedBuffer) {
            BroadcastIdlePosition();
            return;
        }
    }
    if (context_.Recording()) EndRecorder();
    // Only the buffer file this time-shift wrote is ever removed: never a
    // recording the user or a timer made.
    if (timeShift && context_.settings.removeTsFile &&
        context_.kernel.DeleteMovie(timeShiftPath_.c_str(), NXDVR_KIND_TS) >= 0)
        RescanRecordings();
    context_.stateFlags &= ~state::kTimeShift;
    timeShiftPath_.clear();
    streams_.UpdateDecoderFlags();
    BroadcastState();
    context_.NotifyValue(evt::kVideoIndex, streams_.VideoIndex());
    if (const _SERVICE_INFO* info = context_.source.GetServiceInfo())
        context_.Notify(evt::kServiceInformation, info, sizeof *info);
}

void RecordingControl::EndTimeShift() {
    if ((context_.stateFlags & state::kTimeShift) && !timeShiftPath_.empty()) Stop();
}

void RecordingControl::EndRecorder() {
    if (context_.kernel.RecStop() >= 0) context_.stateFlags &= ~state::kRecording;
    recordingByTimer_ = false;
    if (onRecordingStopped) onRecordingStopped();
}

// ---------------------------------------------------------------- position

void RecordingControl::WatchPlayback() {
    if (!Playing()) return;
    _NXDVRRECSTATUS status{};
    if (context_.kernel.GetRecStatus(&status) < 0) return;
    BroadcastPosition();
    // The last second stays on screen; a file shorter than that from its start.
    const uint32_t backOff = status.lengthMs > kEndBackoffMs ? status.lengthMs - kEndBackoffMs : 0;
    if (status.atEnd) {
        if (context_.Recording()) {
            // The file still grows: run one second behind the recording.
            wait(kFirstBlockWaitMs);
            context_.kernel.PlaySeekAbs(backOff);
            TrySpeed(10);
        } else {
            TrySpeed(0);
            context_.kernel.PlaySeekAbs(backOff);
        }
    } else if (status.atStart && speed_ < 0) {
        TrySpeed(10);
    }
    streams_.UpdateDecoderFlags();
    BroadcastState();
}

const char* RecordingControl::CurrentName() const {
    if (Playing()) return playingName_.c_str();
    const int index = movies_.currentIndex;
    return index >= 0 && index < movies_.count ? movies_.names[index] : "";
}

void RecordingControl::BroadcastPosition() {
    _NXDVRRECSTATUS status{};
    if (context_.kernel.GetRecStatus(&status) < 0) status = {};
    const PlaybackPosition position{CurrentName(), status.lengthMs, status.positionMs};
    context_.Notify(evt::kPlaybackPosition, &position, sizeof position);
}

void RecordingControl::BroadcastIdlePosition() {
    const PlaybackPosition position{CurrentName(), 1, 0};
    context_.Notify(evt::kPlaybackPosition, &position, sizeof position);
}

void RecordingControl::BroadcastState() { context_.Notify(evt::kStateChanged, nullptr, 0); }

// ---------------------------------------------------------------- the list

void RecordingControl::RescanRecordings(bool announce) {
    KernelPort& kernel = context_.kernel;
    recordings::ScanRecordingsFolder(
        context_.settings.moviePath, movies_,
        [&kernel](const char* file, char* name, uint32_t nameSize, char* path, uint32_t pathSize, uint32_t* kind,
                  int* flag) { return kernel.CheckMovie(file, name, nameSize, path, pathSize, kind, flag); });
    if (announce) context_.Notify(evt::kMovieList, &movies_, sizeof movies_);
}

void RecordingControl::SelectRecording(int index) {
    if (context_.Recording()) return;
    if (Playing()) StopPlayback();
    if (index == movies_.currentIndex || index < 0 || index >= movies_.count) return;
    movies_.currentIndex = index;
    context_.Notify(evt::kCurrentMovie, &movies_.currentIndex, sizeof movies_.currentIndex);
}

void RecordingControl::DeleteRecording(int index) {
    if (index < 0 || index >= movies_.count) return;
    const bool busy = Playing() || context_.Recording();
    if (busy && index == movies_.currentIndex) return;
    if (busy && index == playingIndex_) return;
    if (context_.kernel.DeleteMovie(movies_.paths[index], movies_.format[index]) < 0) return;
    recordings::RemoveMovie(movies_, index);
    if (playingIndex_ > index) --playingIndex_;
    context_.Notify(evt::kMovieList, &movies_, sizeof movies_);
}

// ---------------------------------------------------------------- exports

void RecordingControl::ExportRecording(int index) {
    if (index < 0 || index >= movies_.count) return;
    if (index == movies_.currentIndex && (Playing() || context_.Recording())) return;
    int slot = 0;
    while (slot < kExportSlots && slots_[slot].busy) ++slot;
    if (slot == kExportSlots) return;
    const auto& s = context_.settings;
    ExportRequest request{movies_.paths[index], movies_.paths[index], movies_.format[index], 0, 0};
    if (s.enableTiling) {
        request.timeShiftBytes = static_cast<uint64_t>(s.timeshiftMb) * 1048576u;
        request.tileBytes = static_cast<uint64_t>(s.recTileKb) * 1024u;
    }
    if (!exports_->Start(slot, request)) return;
    slots_[slot] = ExportSlot{true, false, ExportProgress{slot, 0, 0}};
}

void RecordingControl::ReportExportProgress(const ExportProgress& progress) {
    // Nine slots, 0..8: a slot number from elsewhere is never trusted.
    if (progress.slot < 0 || progress.slot >= kExportSlots) return;
    ExportSlot& slot = slots_[progress.slot];
    slot.progress = progress;
    slot.updated = true;
}

void RecordingControl::CancelExport(int slot) {
    if (slot < 0 || slot >= kExportSlots) return;
    EndExport(slot);
}

void RecordingControl::EndExport(int slot) {
    if (slots_[slot].busy) exports_->End(slot);
    slots_[slot] = ExportSlot{false, false, ExportProgress{slot, 0, 0}};
}

// The slot's number is no sign of news (slot 0 is a valid one): the
// updated flag is.
void RecordingControl::TickExports() {
    for (int slot = 0; slot < kExportSlots; ++slot) {
        ExportProgress progress{};
        if (slots_[slot].busy && exports_->TakeProgress(slot, &progress)) {
            progress.slot = slot;
            ReportExportProgress(progress);
        }
        if (!slots_[slot].updated) continue;
        slots_[slot].updated = false;
        context_.Notify(evt::kExportProgress, &slots_[slot].progress, sizeof(ExportProgress));
        if (slots_[slot].progress.finished) EndExport(slot);
    }
}

void RecordingControl::OpenFolder() const {
    if (onOpenFolder) onOpenFolder(context_.settings.moviePath);
}

// ---------------------------------------------------------------- screenshots

void RecordingControl::Screenshot() {
    const bool teletext = viewMode_ == 2;
    void* picture = nullptr;
    char text[128] = {};
    KernelPort& kernel = context_.kernel;
    const int32_t result = teletext ? kernel.TeletextScreenShot(&picture, text, sizeof text)
                                    : kernel.VideoScreenShot(&picture, text, sizeof text);
    std::string name;
    // Without a channel (the recordings are the list) the picture is
    // named after the recording shown.
    std::string source = ChannelName();
    if (source.empty()) source = CurrentName();
    if (teletext) {
        name = source + "_" + std::string(text, ::strnlen(text, sizeof text));
    } else {
        _NXDVRSYSTEMTIME now{};
        kernel.GetTime(&now);
        name = source + "_" + recordings::RecordingTime(now);
    }
    const auto& s = context_.settings;
    const std::string path = NewPath(name);
    const bool saved =
        result >= 0 && picture && !path.empty() &&
        kernel.SaveBitmap(picture, path.c_str(),
                          static_cast<uint32_t>(teletext ? s.teletextScreenshotFormat : s.videoScreenshotFormat),
                          kScreenshotQuality) >= 0;
    kernel.FreeBitmap(&picture);
    context_.Step(saved ? "screenshot saved" : result < 0 ? "screenshot: no picture" : "screenshot not saved");
}

// ---------------------------------------------------------------- settings

void RecordingControl::BroadcastSettings() {
    const auto& s = context_.settings;
    RecordingSettingsBlock block;
    block.folder = s.moviePath;
    block.timeShiftMb = s.timeshiftMb;
    block.tileKb = s.recTileKb;
    block.tiling = s.enableTiling;
    block.removeTimeShiftFile = s.removeTsFile;
    block.lastRecordingPath = lastRecordingPath_;
    block.tvFormat = s.tvRecFormat;
    block.tvAudio = s.tvRecAudio;
    block.tvAc3 = s.tvRecAc3;
    block.tvTeletext = s.tvRecTeletext;
    block.radioFormat = s.radioRecFormat;
    block.videoScreenshotFormat = s.videoScreenshotFormat;
    block.teletextScreenshotFormat = s.teletextScreenshotFormat;
    context_.Notify(evt::kRecordingSettings, &block, sizeof block);
}

void RecordingControl::ApplySettings(const RecordingSettingsBlock& block) {
    auto& s = context_.settings;
    SettingsStore& store = context_.store;
    const auto apply = [&](uint32_t bit, int& value, int from, const char* key) {
        if (!(block.changeMask & bit)) return;
        value = from;
        store.PutInt(kSettingsSection, key, from);
    };
    if (block.changeMask & recmask::kFolder) {
        s.moviePath = block.folder;
        store.PutString(kSettingsSection, "movie path", block.folder);
    }
    apply(recmask::kTimeShiftSize, s.timeshiftMb, block.timeShiftMb, "timeshift size");
    apply(recmask::kTileSize, s.recTileKb, ClampRecTileKb(block.tileKb), "rec tile size");
    apply(recmask::kTiling, s.enableTiling, block.tiling != 0, "enable tiling");
    apply(recmask::kRemoveTimeShiftFile, s.removeTsFile, block.removeTimeShiftFile != 0, "remove TS file");
    apply(recmask::kTvFormat, s.tvRecFormat, block.tvFormat, "Tv Rec Format");
    apply(recmask::kTvAudio, s.tvRecAudio, block.tvAudio, "Tv Rec Audio");
    apply(recmask::kTvAc3, s.tvRecAc3, block.tvAc3, "Tv Rec AC3");
    apply(recmask::kTvTeletext, s.tvRecTeletext, block.tvTeletext, "Tv Rec Teletext");
    apply(recmask::kRadioFormat, s.radioRecFormat, block.radioFormat, "Radio Rec Format");
    apply(recmask::kVideoScreenshotFormat, s.videoScreenshotFormat, block.videoScreenshotFormat,
          "Video Screenshot Format");
    apply(recmask::kTeletextScreenshotFormat, s.teletextScreenshotFormat, block.teletextScreenshotFormat,
          "Teletext Screenshot Format");
    // The list shows the folder recordings now go to.
    if (block.changeMask & recmask::kFolder) RescanRecordings();
}

} // namespace telvana::app
