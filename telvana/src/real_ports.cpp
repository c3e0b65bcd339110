/*
 * Real implementations of the controller's ports. KorvexKernel passes each call to the matching
 * NxDvr function of the kernel and returns its result unchanged; only Start adds arguments of its
 * own, and the bitmap calls cast the port's void pointers to the kernel's bitmap header type.
 * StrevanSource owns a CNxStreamSource made in its constructor and forwards to it, with its own
 * logic only in the constructor, the readiness check, the device path and the packet counter.
 * IniSettings maps the integer and string settings onto the ini helpers of utilon/settings.h.
 */
#include "telvana/src/real_ports.h"

#include "korvex/korvex_playback.h"
#include "utilon/settings.h"

#include <filesystem>
#include <vector>

namespace telvana::app {

// The kernel's first two parameters are always given null here; the three feature flags, the
// notification callback and its context go through as received.
int32_t KorvexKernel::Start(int teletextOn, int epgOn, int subtitlesOn, NxDvrNotifyCallback callback, void* context) {
    return NxDvrStart(nullptr, nullptr, teletextOn, epgOn, subtitlesOn, callback, context);
}
int32_t KorvexKernel::Stop() { return NxDvrStop(); }
int32_t KorvexKernel::SetupRecorder(const _NXDVRRECORDERPARAMS* params) { return NxDvrSetupRecorder(params); }
int32_t KorvexKernel::GetDXVersion(uint32_t* version) { return NxDvrGetDXVersion(version); }
int32_t KorvexKernel::SetupViewer(void* window, int* noVideo, int* noAudio, int* noOverlay) {
    return NxDvrSetupViewer(window, noVideo, noAudio, noOverlay);
}

int32_t KorvexKernel::UpdateViewer(void* window, const _NXDVRVIDEOSIZEDATA* geometry) {
    return NxDvrUpdateViewer(window, geometry);
}
int32_t KorvexKernel::SetVolume(uint32_t volume) { return NxDvrSetVolume(volume); }
int32_t KorvexKernel::Timer100ms() { return NxDvrTimer100ms(); }
int32_t KorvexKernel::SendRawTS(const uint8_t* packets, uint32_t count, uint32_t stride) {
    return NxDvrSendRawTS(packets, count, stride);
}
int32_t KorvexKernel::TuneStream(const _NXDVRSTREAMDESC* desc, const _NXDVRSELDECODERINFO* selection) {
    return NxDvrTuneStream(desc, selection);
}
int32_t KorvexKernel::TuneStop() { return NxDvrTuneStop(); }
int32_t KorvexKernel::SelectAVStream(const _NXDVRSELDECODERINFO* selection) { return NxDvrSelectAVStream(selection); }
void KorvexKernel::GetDecoderInfo(_NXDVRDECODERINFO* info) { NxDvrGetDecoderInfo(info); }
int32_t KorvexKernel::TeletextGetPage(_NXDVRTTXPAGE* page) { return NxDvrTeletextGetPage(page); }
int32_t KorvexKernel::FreeNotificationParam(void* parameter) { return NxDvrFreeNotificationParam(parameter); }
int32_t KorvexKernel::PlayStop() { return NxDvrPlayStop(); }
int32_t KorvexKernel::SetOsdBitmap(void* bitmap) { return NxDvrSetOsdBitmap(bitmap); }
int32_t KorvexKernel::GetOsdColorKey(uint32_t* key) { return NxDvrGetOsdColorKey(key); }
int32_t KorvexKernel::Rec(const char* path, int timeShift, uint32_t kinds, const _NXDVRSTREAMDESC* desc) {
    return NxDvrRec(path, timeShift, kinds, desc);
}
int32_t KorvexKernel::RecStop() { return NxDvrRecStop(); }
int32_t KorvexKernel::GetRecStatus(_NXDVRRECSTATUS* status) { return NxDvrGetRecStatus(status); }
int32_t KorvexKernel::PlayFile(const char* path, uint32_t positionMs, int speed, uint32_t kinds,
                               _NXDVRSTREAMDESC* desc) {
    return NxDvrPlayFile(path, positionMs, speed, kinds, desc);
}
int32_t KorvexKernel::PlayTrick(int speed) { return NxDvrPlayTrick(speed); }
int32_t KorvexKernel::PlaySeekAbs(uint32_t positionMs) { return NxDvrPlaySeekAbs(positionMs); }
int32_t KorvexKernel::CheckMovie(const char* file, char* name, uint32_t nameSize, char* path, uint32_t pathSize,
                                 uint32_t* kind, int* flag) {
    return NxDvrCheckMovie(file, name, nameSize, path, pathSize, kind, flag);
}
int32_t KorvexKernel::DeleteMovie(const char* path, uint32_t kinds) { return NxDvrDeleteMovie(path, kinds); }
int32_t KorvexKernel::GetTime(_NXDVRSYSTEMTIME* time) { return NxDvrGetTime(time); }
// Pictures pass the port as the kernel's bitmap blocks behind void*.
int32_t KorvexKernel::VideoScreenShot(void** picture, char* name, uint32_t nameSize) {
    // The caller's void* slot is reused as the kernel's bitmap-pointer slot, so it receives the
    // picture; that same slot is what FreeBitmap later takes.
    return NxDvrVideoScreenShot(reinterpret_cast<_BITMAPINFOHEADER**>(picture), name, nameSize);
}
int32_t KorvexKernel::TeletextScreenShot(void** picture, char* name, uint32_t nameSize) {
    return NxDvrTeletextScreenShot(reinterpret_cast<_BITMAPINFOHEADER**>(picture), name, nameSize);
}
int32_t KorvexKernel::SaveBitmap(void* picture, const char* basePath, uint32_t formats, uint32_t quality) {
    // Saving only reads the picture, so it is passed as a const header and stays owned by the
    // caller until FreeBitmap.
    return NxDvrSaveBitmap(static_cast<const _BITMAPINFOHEADER*>(picture), basePath, formats, quality);
}
int32_t KorvexKernel::FreeBitmap(void** picture) {
    // The slot itself is passed, as the screenshot calls filled it, not the picture pointer it
    // holds.
    return NxDvrFreeBitmap(reinterpret_cast<_BITMAPINFOHEADER**>(picture));
}

// The stream source is made before anything else so that the file input device can be asked for
// its folder.
StrevanSource::StrevanSource() : source_(std::make_unique<strevan::CNxStreamSource>()) {
    // A demo or test folder of transponder recordings brings its own list
    // of initial transponders for the first scan.
    if (strevan::CFileInputDevice* device = source_->FileInputDevice()) {
        // The file is looked for directly in the device's folder, under that exact name.
        const std::filesystem::path initial = std::filesystem::path(device->Folder()) / "Initial_Transponders.conf";
        std::error_code error;
        // The error_code overload keeps a missing or unreadable folder from throwing:
        // is_regular_file is then false and no initial transponder file is set.
        if (std::filesystem::is_regular_file(initial, error)) source_->SetInitialTransponderFile(initial.string());
    }
}
StrevanSource::~StrevanSource() = default;

int StrevanSource::RegisterCallbacks(const void* context, strevan::CNxStreamSource::StateCallback stateCallback,
                                     strevan::CNxStreamSource::PacketCallback packetCallback) {
    return source_->RegisterCallbacks(context, stateCallback, packetCallback);
}
int StrevanSource::Explore() { return source_->Explore(); }
const _NXSS_DEVICE_TRANSPORT_INFO* StrevanSource::GetServerInfo(int* count, int* current) {
    return source_->GetServerInfo(count, current);
}
int StrevanSource::Connect(int index) { return source_->Connect(index); }
int StrevanSource::Disconnect() { return source_->Disconnect(); }
int StrevanSource::StopStream() { return source_->StopStream(); }
int StrevanSource::Restart() { return source_->Restart(); }
int StrevanSource::Tune(int list, int index) { return source_->Tune(list, index); }
int StrevanSource::Timer100ms() { return source_->Timer100ms(); }
int StrevanSource::ProcessQueuedWork() { return source_->ProcessQueuedWork(); }
const _SERVICE_INFO* StrevanSource::GetServiceInfo() { return source_->GetServiceInfo(); }
int StrevanSource::TunerAndPidFilterReady() {
    dvb_frontend_info tuner{};
    AD_TSE_INFO filter{};
    // The result is 1 only when both queries return 1; && stops early, so a failed tuner query
    // skips the PID filter query, and the filled structures themselves are discarded.
    return source_->GetTunerInfo(&tuner) == 1 && source_->GetPidfilterInfo(&filter) == 1;
}
const SERVICE_DESCR* StrevanSource::GetFavChannelList(int list, int* count) {
    return source_->GetFavChannelList(list, count);
}
const SERVICE_DESCR* StrevanSource::GetFullChannelList(int* count) { return source_->GetFullChannelList(count); }
int StrevanSource::SetFavChannelList(int list, const SERVICE_DESCR* services) {
    return source_->SetFavChannelList(list, services);
}
const SERVICE_DESCR* StrevanSource::GetServiceDescriptor(int list, int index) {
    return source_->GetServiceDescriptor(list, index);
}
int StrevanSource::IsServiceTypeAvailable(int type) { return source_->IsServiceTypeAvailable(type); }
int StrevanSource::GetSignalStatus(SIGNAL_STATUS* status) { return source_->GetSignalStatus(status); }
std::string StrevanSource::GetDevicePath() {
    const char* path = source_->GetDevicePath();
    // A null device path from the source becomes an empty string, so callers never handle null.
    return path ? path : "";
}
uint32_t StrevanSource::TakePacketsReceived() {
    // The stream source's counter only grows; the watch wants what arrived
    // since its last look (unsigned difference survives the wrap).
    const uint32_t now = source_->PacketsReceived();
    // For example, packetsSeen_ 4294967290 and now 5 after the counter wrapped give 6 + 5 = 11
    // packets.
    const uint32_t delta = now - packetsSeen_;
    // Storing the current count makes the next call report only what arrives after this one.
    packetsSeen_ = now;
    return delta;
}
// A reference to the source's own field is returned, so a caller writing through it changes the
// stream source's state directly.
int& StrevanSource::DataFlowState() { return source_->dataFlowState; }
int StrevanSource::StartScan(const SCAN_SEED_DESCR* seed) { return source_->StartScan(seed); }
int StrevanSource::StopScan() { return source_->StopScan(); }
SCAN_SEED_DESCR* StrevanSource::GetScanSeed(int index) { return source_->GetScanSeed(index); }
SCAN_INFO_DESCR* StrevanSource::GetScanInfoDescr() { return source_->GetScanInfoDescr(); }
int StrevanSource::ScanSaveError() { return source_->ScanSaveError(); }
char StrevanSource::GetCurrentTunerType() { return source_->GetCurrentTunerType(); }
int StrevanSource::GetCurrentNext(_PRESENT_FOLLOWING_INFO* info) { return source_->GetCurrentNext(info); }
int StrevanSource::GetEventList(_EPG_SCHEDULE_ENTRY** list) { return source_->GetEventList(list); }
void StrevanSource::AllowEpgScan(int allow) { source_->AllowEpgScan(allow); }
int StrevanSource::CheckEpgScan() { return source_->CheckEpgScan(); }

int IniSettings::GetInt(const char* section, const char* key, int defaultValue) {
    uint32_t value = 0;
    // The default goes through the unsigned helper, and the result is cast back below, so a
    // negative value such as -1 is stored and read back as the same bit pattern.
    GetIniUnsignedLong(section, key, static_cast<uint32_t>(defaultValue), &value);
    // value starts at 0, so that is what is returned if the helper leaves it unwritten.
    return static_cast<int>(value);
}
void IniSettings::PutInt(const char* section, const char* key, int value) {
    // Written as unsigned, matching the cast GetInt reverses when reading.
    PutIniUnsignedLong(section, key, static_cast<uint32_t>(value));
}
std::string IniSettings::GetString(const char* section, const char* key, const char* defaultValue) {
    std::vector<char> buffer(1024);
    // The helper is told the buffer holds 1024 characters, which bounds how much of a stored
    // string can come back.
    GetIniString(section, key, defaultValue, buffer.data(), buffer.size());
    // The returned string ends at the first NUL in the buffer.
    return buffer.data();
}
void IniSettings::PutString(const char* section, const char* key, const std::string& value) {
    // c_str() hands over the text only up to its first NUL, so any characters after an embedded
    // NUL are not written.
    PutIniString(section, key, value.c_str());
}

} // namespace telvana::app
