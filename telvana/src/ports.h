#pragma once
// What the controller needs of the kernel, the stream source, the settings
// store and the user, each behind a small interface so that the controller's
// rules can be driven by fakes. All are called on the user-interface thread,
// except where a function says otherwise.
#include "korvex/korvex.h"
#include "korvex/korvex_playback.h"
#include "korvex/live_link.h"
#include "strevan/stream_source.h"

#include <cstdint>
#include <string>

namespace telvana::app {

// The kernel (korvex.h). Results as the kernel's: 0 success, negative failure.
// The live link's two calls, SendRawTS (on the stream source's data thread)
// and TuneStream, come from korvex::LiveKernel.
class KernelPort : public korvex::LiveKernel {
public:
    virtual int32_t Start(int teletextOn, int epgOn, int subtitlesOn, NxDvrNotifyCallback callback,
                          void* context) = 0;
    virtual int32_t Stop() = 0;
    virtual int32_t SetupRecorder(const _NXDVRRECORDERPARAMS* params) = 0;
    virtual int32_t GetDXVersion(uint32_t* version) = 0;
    virtual int32_t SetupViewer(void* window, int* noVideo, int* noAudio, int* noOverlay) = 0;
    // `window` is the video::VideoSurface the viewer draws on; null geometry
    // is the default one.
    virtual int32_t UpdateViewer(void* window, const _NXDVRVIDEOSIZEDATA* geometry) = 0;
    virtual int32_t SetVolume(uint32_t volume) = 0;
    virtual int32_t Timer100ms() = 0;
    virtual int32_t TuneStop() = 0;
    virtual int32_t SelectAVStream(const _NXDVRSELDECODERINFO* selection) = 0;
    virtual void GetDecoderInfo(_NXDVRDECODERINFO* info) = 0;
    virtual int32_t TeletextGetPage(_NXDVRTTXPAGE* page) = 0;
    virtual int32_t FreeNotificationParam(void* parameter) = 0;
    virtual int32_t PlayStop() = 0;
    // `bitmap` an osdrel::OsdBitmap* kept valid until the next call; null
    // removes the OSD.
    virtual int32_t SetOsdBitmap(void* bitmap) = 0;
    virtual int32_t GetOsdColorKey(uint32_t* key) = 0;

    // Recording, time-shift and playback (korvex_playback.h). Paths are base
    // names: the kernel adds the extension of each kind.
    virtual int32_t Rec(const char* path, int timeShift, uint32_t kinds, const _NXDVRSTREAMDESC* desc) = 0;
    virtual int32_t RecStop() = 0;
    virtual int32_t GetRecStatus(_NXDVRRECSTATUS* status) = 0;
    virtual int32_t PlayFile(const char* path, uint32_t positionMs, int speed, uint32_t kinds,
                             _NXDVRSTREAMDESC* desc) = 0;
    virtual int32_t PlayTrick(int speed) = 0;
    virtual int32_t PlaySeekAbs(uint32_t positionMs) = 0;
    virtual int32_t CheckMovie(const char* file, char* name, uint32_t nameSize, char* path, uint32_t pathSize,
                               uint32_t* kind, int* flag) = 0;
    virtual int32_t DeleteMovie(const char* path, uint32_t kinds) = 0;
    // The local calendar time, which names recordings.
    virtual int32_t GetTime(_NXDVRSYSTEMTIME* time) = 0;
    // Screenshots. A picture is the kernel's bitmap block, freed only with
    // FreeBitmap; `name` receives the name the kernel proposes.
    virtual int32_t VideoScreenShot(void** picture, char* name, uint32_t nameSize) = 0;
    virtual int32_t TeletextScreenShot(void** picture, char* name, uint32_t nameSize) = 0;
    virtual int32_t SaveBitmap(void* picture, const char* basePath, uint32_t formats, uint32_t quality) = 0;
    virtual int32_t FreeBitmap(void** picture) = 0;
};

// An MPEG export job (the export job and its progress dialog of the export
// Part): runs on a thread of its own, while the controller only polls.
struct ExportRequest {
    std::string source;         // the recording's path (base name)
    std::string target;         // where the export goes (base name)
    uint32_t kinds;             // the recording's kind
    uint64_t timeShiftBytes;    // tiling of the output, both 0 without tiling
    uint64_t tileBytes;
};

// The progress an export job reports for its slot (data command 1280).
struct ExportProgress {
    int32_t slot; // 0..8
    int32_t percent;
    int32_t finished;
};

class ExportPort {
public:
    virtual ~ExportPort() = default;
    // False when the job cannot start (nothing is left running then).
    virtual bool Start(int slot, const ExportRequest& request) = 0;
    // The newest progress of a slot's job since the last call; false when
    // there is none. Called on the user-interface thread.
    virtual bool TakeProgress(int slot, ExportProgress* progress) = 0;
    // Ends the slot's job (cancelled when still running) and its dialog.
    virtual void End(int slot) = 0;
};

// The stream source (stream_source.h). Results as the stream source's: 1
// success, 0 failure.
class SourcePort {
public:
    virtual ~SourcePort() = default;
    virtual int RegisterCallbacks(const void* context, strevan::CNxStreamSource::StateCallback stateCallback,
                                  strevan::CNxStreamSource::PacketCallback packetCallback) = 0;
    virtual int Explore() = 0;
    virtual const _NXSS_DEVICE_TRANSPORT_INFO* GetServerInfo(int* count, int* current) = 0;
    virtual int Connect(int index) = 0;
    virtual int Disconnect() = 0;
    virtual int StopStream() = 0;
    virtual int Restart() = 0;
    virtual int Tune(int list, int index) = 0;
    virtual int Timer100ms() = 0;
    // The queued part of Timer100ms() alone (state code 3 comes from it).
    virtual int ProcessQueuedWork() = 0;
    virtual const _SERVICE_INFO* GetServiceInfo() = 0;
    virtual int TunerAndPidFilterReady() = 0; // GetTunerInfo and GetPidfilterInfo both 1
    virtual const SERVICE_DESCR* GetFavChannelList(int list, int* count) = 0;
    virtual const SERVICE_DESCR* GetFullChannelList(int* count) = 0;
    virtual int SetFavChannelList(int list, const SERVICE_DESCR* services) = 0;
    virtual const SERVICE_DESCR* GetServiceDescriptor(int list, int index) = 0;
    virtual int IsServiceTypeAvailable(int type) = 0;
    virtual int GetSignalStatus(SIGNAL_STATUS* status) = 0;
    virtual std::string GetDevicePath() = 0;
    // Packets received since the previous call (the signal watch's counter).
    virtual uint32_t TakePacketsReceived() = 0;
    // The data-flow state of the signal watch: -1 unknown, 0 none, 1 flowing.
    virtual int& DataFlowState() = 0;
    virtual int StartScan(const SCAN_SEED_DESCR* seed) = 0;
    virtual int StopScan() = 0;
    virtual SCAN_SEED_DESCR* GetScanSeed(int index) = 0;
    virtual SCAN_INFO_DESCR* GetScanInfoDescr() = 0;
    // errno of the failed save of the finished scan's lists; 0 when saved.
    virtual int ScanSaveError() = 0;
    virtual char GetCurrentTunerType() = 0;
    // Programme guide of the tuned service and the background guide scan.
    virtual int GetCurrentNext(_PRESENT_FOLLOWING_INFO* info) = 0;
    // The tuned service's events: their count, `*list` pointing at them
    // until the next call; 0 while the guide has none.
    virtual int GetEventList(_EPG_SCHEDULE_ENTRY** list) = 0;
    virtual void AllowEpgScan(int allow) = 0;
    virtual int CheckEpgScan() = 0;
};

// The settings store (settings.h), one section per caller.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    virtual int GetInt(const char* section, const char* key, int defaultValue) = 0;
    virtual void PutInt(const char* section, const char* key, int value) = 0;
    virtual std::string GetString(const char* section, const char* key, const char* defaultValue) = 0;
    virtual void PutString(const char* section, const char* key, const std::string& value) = 0;
};

// Questions and messages to the user; the window implementation shows a
// message box, a headless run answers from its defaults.
class UserPrompt {
public:
    virtual ~UserPrompt() = default;
    virtual bool AskYesNo(const std::string& text) = 0;
    virtual void ShowMessage(const std::string& text) = 0;
};

} // namespace telvana::app
