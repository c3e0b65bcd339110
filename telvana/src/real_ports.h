#pragma once
// The ports on the real kernel, stream source and settings store.
#include "telvana/src/ports.h"

#include <memory>

namespace telvana::app {

class KorvexKernel final : public KernelPort {
public:
    int32_t Start(int teletextOn, int epgOn, int subtitlesOn, NxDvrNotifyCallback callback, void* context) override;
    int32_t Stop() override;
    int32_t SetupRecorder(const _NXDVRRECORDERPARAMS* params) override;
    int32_t GetDXVersion(uint32_t* version) override;
    int32_t SetupViewer(void* window, int* noVideo, int* noAudio, int* noOverlay) override;
    int32_t UpdateViewer(void* window, const _NXDVRVIDEOSIZEDATA* geometry) override;
    int32_t SetVolume(uint32_t volume) override;
    int32_t Timer100ms() override;
    int32_t SendRawTS(const uint8_t* packets, uint32_t count, uint32_t stride) override;
    int32_t TuneStream(const _NXDVRSTREAMDESC* desc, const _NXDVRSELDECODERINFO* selection) override;
    int32_t TuneStop() override;
    int32_t SelectAVStream(const _NXDVRSELDECODERINFO* selection) override;
    void GetDecoderInfo(_NXDVRDECODERINFO* info) override;
    int32_t TeletextGetPage(_NXDVRTTXPAGE* page) override;
    int32_t FreeNotificationParam(void* parameter) override;
    int32_t PlayStop() override;
    int32_t SetOsdBitmap(void* bitmap) override;
    int32_t GetOsdColorKey(uint32_t* key) override;
    int32_t Rec(const char* path, int timeShift, uint32_t kinds, const _NXDVRSTREAMDESC* desc) override;
    int32_t RecStop() override;
    int32_t GetRecStatus(_NXDVRRECSTATUS* status) override;
    int32_t PlayFile(const char* path, uint32_t positionMs, int speed, uint32_t kinds,
                     _NXDVRSTREAMDESC* desc) override;
    int32_t PlayTrick(int speed) override;
    int32_t PlaySeekAbs(uint32_t positionMs) override;
    int32_t CheckMovie(const char* file, char* name, uint32_t nameSize, char* path, uint32_t pathSize,
                       uint32_t* kind, int* flag) override;
    int32_t DeleteMovie(const char* path, uint32_t kinds) override;
    int32_t GetTime(_NXDVRSYSTEMTIME* time) override;
    int32_t VideoScreenShot(void** picture, char* name, uint32_t nameSize) override;
    int32_t TeletextScreenShot(void** picture, char* name, uint32_t nameSize) override;
    int32_t SaveBitmap(void* picture, const char* basePath, uint32_t formats, uint32_t quality) override;
    int32_t FreeBitmap(void** picture) override;
};

class StrevanSource final : public SourcePort {
public:
    StrevanSource();
    ~StrevanSource() override;
    strevan::CNxStreamSource& Source() { return *source_; }

    int RegisterCallbacks(const void* context, strevan::CNxStreamSource::StateCallback stateCallback,
                          strevan::CNxStreamSource::PacketCallback packetCallback) override;
    int Explore() override;
    const _NXSS_DEVICE_TRANSPORT_INFO* GetServerInfo(int* count, int* current) override;
    int Connect(int index) override;
    int Disconnect() override;
    int StopStream() override;
    int Restart() override;
    int Tune(int list, int index) override;
    int Timer100ms() override;
    int ProcessQueuedWork() override;
    const _SERVICE_INFO* GetServiceInfo() override;
    int TunerAndPidFilterReady() override;
    const SERVICE_DESCR* GetFavChannelList(int list, int* count) override;
    const SERVICE_DESCR* GetFullChannelList(int* count) override;
    int SetFavChannelList(int list, const SERVICE_DESCR* services) override;
    const SERVICE_DESCR* GetServiceDescriptor(int list, int index) override;
    int IsServiceTypeAvailable(int type) override;
    int GetSignalStatus(SIGNAL_STATUS* status) override;
    std::string GetDevicePath() override;
    uint32_t TakePacketsReceived() override;
    int& DataFlowState() override;
    int StartScan(const SCAN_SEED_DESCR* seed) override;
    int StopScan() override;
    SCAN_SEED_DESCR* GetScanSeed(int index) override;
    SCAN_INFO_DESCR* GetScanInfoDescr() override;
    int ScanSaveError() override;
    char GetCurrentTunerType() override;
    int GetCurrentNext(_PRESENT_FOLLOWING_INFO* info) override;
    int GetEventList(_EPG_SCHEDULE_ENTRY** list) override;
    void AllowEpgScan(int allow) override;
    int CheckEpgScan() override;

private:
    std::unique_ptr<strevan::CNxStreamSource> source_;
    uint32_t packetsSeen_ = 0;
};

class IniSettings final : public SettingsStore {
public:
    int GetInt(const char* section, const char* key, int defaultValue) override;
    void PutInt(const char* section, const char* key, int value) override;
    std::string GetString(const char* section, const char* key, const char* defaultValue) override;
    void PutString(const char* section, const char* key, const std::string& value) override;
};

} // namespace telvana::app
