/*
 * Test doubles for the kernel, the stream source, the settings store and the user prompt, plus a
 * view that records events. Tests set the public fields before a call to choose the answers, and
 * read them afterwards to check what was passed. Both the kernel and the source append to the same
 * Log reference, so one log shows their calls interleaved in order. FakeSource also lets a test
 * act for the source's threads: Emit calls the registered state callback and Deliver calls the
 * packet callback, each with the context given at registration.
 */
#pragma once
// Fakes of the controller's ports: they record every call in one shared log
// (so that the order across kernel and stream source shows) and answer from
// small tables the test fills in.
#include "telvana/src/ports.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace telvana::app::testing {

using Log = std::vector<std::string>;

// Formats up to four ints into a 128-byte buffer. snprintf truncates longer text, and arguments
// the format does not use are ignored.
inline std::string Format(const char* format, int a = 0, int b = 0, int c = 0, int d = 0) {
    char text[128];
    std::snprintf(text, sizeof text, format, a, b, c, d);
    return text;
}

class FakeKernel final : public KernelPort {
public:
    explicit FakeKernel(Log& log) : log_(log) {}
    // Keeps the callback and its context, so a test can raise a kernel notification itself by
    // calling notify(code, parameter, notifyContext).
    int32_t Start(int teletextOn, int epgOn, int subtitlesOn, NxDvrNotifyCallback callback, void* context) override {
        log_.push_back(Format("kernel.Start %d %d %d", teletextOn, epgOn, subtitlesOn));
        notify = callback;
        notifyContext = context;
        return startResult;
    }
    // The comma operator logs first and then yields 0. The one-line overrides below use the same
    // form.
    int32_t Stop() override { return log_.push_back("kernel.Stop"), 0; }
    int32_t SetupRecorder(const _NXDVRRECORDERPARAMS* params) override {
        log_.push_back(params ? "kernel.SetupRecorder" : "kernel.SetupRecorder null");
        // Copies the parameters, so a test can inspect them after the caller's struct is gone.
        if (params) recorder = *params;
        return 0;
    }
    int32_t GetDXVersion(uint32_t* version) override {
        log_.push_back("kernel.GetDXVersion");
        *version = frameworkVersion;
        return 0;
    }
    // Any out pointer may be null and is then skipped. The result is viewerResult only when a
    // window is given, so a setup without a window always returns 0.
    int32_t SetupViewer(void* window, int* noVideo, int* noAudio, int* noOverlay) override {
        log_.push_back(window ? "kernel.SetupViewer window" : "kernel.SetupViewer");
        viewerWindows.push_back(window);
        if (noVideo) *noVideo = missingVideo;
        if (noAudio) *noAudio = missingAudio;
        if (noOverlay) *noOverlay = missingOverlay;
        return window ? viewerResult : 0;
    }
    int32_t UpdateViewer(void* window, const _NXDVRVIDEOSIZEDATA* geometry) override {
        log_.push_back(geometry ? "kernel.UpdateViewer geometry" : "kernel.UpdateViewer");
        viewerWindows.push_back(window);
        return 0;
    }
    int32_t SetVolume(uint32_t volume) override {
        log_.push_back(Format("kernel.SetVolume %d", static_cast<int>(volume)));
        volumes.push_back(volume);
        return 0;
    }
    int32_t Timer100ms() override { return log_.push_back("kernel.Timer100ms"), 0; }
    // Only adds up the packet count and stays out of the log, so delivered packets never show in
    // checks of call order.
    int32_t SendRawTS(const uint8_t*, uint32_t count, uint32_t) override { return packetsSent += count, 0; }
    // Both pointers are dereferenced without a check. lastDesc keeps only the latest descriptor,
    // while selections keeps every selection, in the same list SelectAVStream adds to.
    int32_t TuneStream(const _NXDVRSTREAMDESC* desc, const _NXDVRSELDECODERINFO* sel) override {
        log_.push_back("kernel.TuneStream");
        lastDesc = *desc;
        selections.push_back(*sel);
        return tuneResult;
    }
    int32_t TuneStop() override { return log_.push_back("kernel.TuneStop"), 0; }
    int32_t SelectAVStream(const _NXDVRSELDECODERINFO* sel) override {
        log_.push_back("kernel.SelectAVStream");
        selections.push_back(*sel);
        return 0;
    }
    // Answers the decoder field as the test set it, with no log entry.
    void GetDecoderInfo(_NXDVRDECODERINFO* info) override { *info = decoder; }
    int32_t TeletextGetPage(_NXDVRTTXPAGE* page) override {
        // Every page returned is number 0x100; only the result code varies.
        page->pageNumber = 0x100;
        return teletextResult;
    }
    // Counts freed parameters, so a test can compare the frees with the notifications it raised.
    int32_t FreeNotificationParam(void*) override { return ++parametersFreed, 0; }
    int32_t PlayStop() override { return log_.push_back("kernel.PlayStop"), 0; }
    // Kept out of the shared log: the OSD hands bitmaps over at every refresh.
    int32_t SetOsdBitmap(void* bitmap) override {
        osdBitmaps.push_back(bitmap);
        return 0;
    }
    int32_t GetOsdColorKey(uint32_t* key) override {
        *key = osdColourKey;
        return 0;
    }

    // Recording and playback: answers from the fields below, every call in
    // the log with the path's file name (the folder is the test's).
    int32_t Rec(const char* path, int timeShift, uint32_t kinds, const _NXDVRSTREAMDESC* desc) override {
        // Logs only the file name, so the expected text does not depend on the test's temporary
        // folder. The full path goes to recPaths.
        log_.push_back(Format("kernel.Rec %d %d ", timeShift, static_cast<int>(kinds)) + FileName(path));
        recPaths.push_back(path);
        recDescs.push_back(*desc);
        return recResult;
    }
    int32_t RecStop() override { return log_.push_back("kernel.RecStop"), 0; }
    int32_t GetRecStatus(_NXDVRRECSTATUS* out) override {
        *out = status;
        return 0;
    }
    int32_t PlayFile(const char* path, uint32_t positionMs, int speed, uint32_t kinds,
                     _NXDVRSTREAMDESC* desc) override {
        log_.push_back(Format("kernel.PlayFile %d %d %d ", static_cast<int>(positionMs), speed,
                              static_cast<int>(kinds)) + FileName(path));
        // The call is logged before this check, so failed attempts show in the log too. Each call
        // counts playFileFailures down and fails until it reaches 0: with 2, the first two calls
        // fail and the third opens.
        if (playFileFailures > 0) {
            --playFileFailures;
            return NXDVR_E_FAIL;
        }
        // desc may be null; when it is given, it receives playedDesc.
        if (desc) *desc = playedDesc;
        return 0;
    }
    int32_t PlayTrick(int speed) override {
        log_.push_back(Format("kernel.PlayTrick %d", speed));
        return trickResult;
    }
    int32_t PlaySeekAbs(uint32_t positionMs) override {
        log_.push_back("kernel.PlaySeekAbs " + std::to_string(positionMs));
        return seekResult;
    }
    int32_t CheckMovie(const char* file, char* name, uint32_t nameSize, char* path, uint32_t pathSize,
                       uint32_t* kind, int* flag) override {
        // Calls the library's NxDvrCheckMovie directly instead of answering from a field, and does
        // not log.
        return NxDvrCheckMovie(file, name, nameSize, path, pathSize, kind, flag);
    }
    int32_t DeleteMovie(const char* path, uint32_t kinds) override {
        log_.push_back(Format("kernel.DeleteMovie %d ", static_cast<int>(kinds)) + FileName(path));
        return deleteResult;
    }
    int32_t GetTime(_NXDVRSYSTEMTIME* time) override {
        *time = now;
        return 0;
    }
    int32_t VideoScreenShot(void** picture, char* name, uint32_t nameSize) override {
        log_.push_back("kernel.VideoScreenShot");
        *picture = screenshotResult == 0 ? &bitmap : nullptr;
        std::snprintf(name, nameSize, "video");
        return screenshotResult;
    }
    int32_t TeletextScreenShot(void** picture, char* name, uint32_t nameSize) override {
        log_.push_back("kernel.TeletextScreenShot");
        *picture = screenshotResult == 0 ? &bitmap : nullptr;
        std::snprintf(name, nameSize, "%s", teletextName.c_str());
        return screenshotResult;
    }
    int32_t SaveBitmap(void* picture, const char* basePath, uint32_t formats, uint32_t quality) override {
        log_.push_back(Format("kernel.SaveBitmap %d %d ", static_cast<int>(formats), static_cast<int>(quality)) +
                       FileName(basePath));
        // Only the picture handed out by a screenshot call saves successfully; any other pointer
        // fails.
        return picture == &bitmap ? 0 : NXDVR_E_FAIL;
    }
    int32_t FreeBitmap(void** picture) override {
        // The pointer is nulled after logging, so a second FreeBitmap on the same variable logs
        // "null".
        log_.push_back(*picture ? "kernel.FreeBitmap" : "kernel.FreeBitmap null");
        *picture = nullptr;
        return 0;
    }
    // With no slash in the path, the whole path is returned.
    static std::string FileName(const char* path) {
        const char* slash = std::strrchr(path, '/');
        return slash ? slash + 1 : path;
    }

    int32_t startResult = 0;
    // The version GetDXVersion reports; a test changes it to exercise the version check.
    uint32_t frameworkVersion = 0x90003;
    int missingVideo = 0, missingAudio = 0, missingOverlay = 0;
    int32_t viewerResult = 0; // of SetupViewer with a window
    std::vector<void*> viewerWindows; // of SetupViewer and UpdateViewer, in order
    int32_t tuneResult = 0;
    int32_t teletextResult = 0;
    NxDvrNotifyCallback notify = nullptr;
    void* notifyContext = nullptr;
    uint32_t packetsSent = 0;
    int parametersFreed = 0;
    _NXDVRRECORDERPARAMS recorder{};
    _NXDVRSTREAMDESC lastDesc{};
    _NXDVRDECODERINFO decoder{};
    std::vector<uint32_t> volumes;
    std::vector<void*> osdBitmaps; // of SetOsdBitmap, in order (null: OSD removed)
    uint32_t osdColourKey = 0x100010;
    std::vector<_NXDVRSELDECODERINFO> selections;
    int32_t recResult = 0;
    int playFileFailures = 0; // PlayFile fails this many times before it opens
    int32_t trickResult = 0;
    int32_t seekResult = 0;
    int32_t deleteResult = 0;
    int32_t screenshotResult = 0;
    std::string teletextName = "100";
    _NXDVRRECSTATUS status{};
    _NXDVRSTREAMDESC playedDesc{};
    _NXDVRSYSTEMTIME now{2026, 12, 3, 2, 15, 20, 30, 7}; // Wednesday 2 December
    std::vector<std::string> recPaths;
    std::vector<_NXDVRSTREAMDESC> recDescs;

private:
    int bitmap = 0; // stands for the kernel's picture block
    Log& log_;
};

// A service entry named `name` (as broadcast: length byte first).
inline SERVICE_DESCR Service(const std::string& name, uint16_t serviceId) {
    // The name bytes follow the length byte with no terminator, and every other field stays zero.
    SERVICE_DESCR service{};
    service.service_id = serviceId;
    service.service_name[0] = static_cast<uint8_t>(name.size());
    std::memcpy(service.service_name + 1, name.data(), name.size());
    return service;
}

class FakeSource final : public SourcePort {
public:
    // Starts with one present file-input device at /dev/fake0. info is filled with 0xFF bytes, so
    // any field a test did not set reads as all ones.
    explicit FakeSource(Log& log) : log_(log) {
        _NXSS_DEVICE_TRANSPORT_INFO device{};
        device.present = 1;
        device.kind = 3;
        device.tuner_letter = 'T';
        std::snprintf(device.name, sizeof device.name, "File input");
        std::snprintf(device.device_path, sizeof device.device_path, "/dev/fake0");
        devices.push_back(device);
        std::memset(&info, 0xFF, sizeof info);
    }
    void SetChannels(int count) {
        favourites[0].clear();
        // Names the services "Channel 1" to "Channel count", with ids 1 to count, in favourites
        // list 0, then copies them into the full list. List 1 is left as it was.
        for (int i = 0; i < count; ++i) favourites[0].push_back(Service("Channel " + std::to_string(i + 1), uint16_t(i + 1)));
        full = favourites[0];
    }
    // Calls the registered state callback, so it may only be used after RegisterCallbacks; until
    // then the callback is null.
    void Emit(int code) { stateCallback_(code, const_cast<void*>(context_)); }
    // What the data thread does with a buffer of `count` packets.
    void Deliver(int count) {
        // Each packet is 188 bytes of 0x47, the transport-stream sync byte, so Deliver(3) hands
        // over 564 bytes.
        std::vector<unsigned char> packets(static_cast<size_t>(count) * 188, 0x47);
        packetCallback_(packets.data(), count, 188, const_cast<void*>(context_));
    }

    int RegisterCallbacks(const void* context, strevan::CNxStreamSource::StateCallback state,
                          strevan::CNxStreamSource::PacketCallback packets) override {
        log_.push_back("source.RegisterCallbacks");
        context_ = context;
        stateCallback_ = state;
        packetCallback_ = packets;
        return 1;
    }
    int Explore() override { return log_.push_back("source.Explore"), 1; }
    const _NXSS_DEVICE_TRANSPORT_INFO* GetServerInfo(int* count, int* current) override {
        *count = static_cast<int>(devices.size());
        *current = connected_ ? 0 : -1;
        return devices.data();
    }
    int Connect(int index) override {
        log_.push_back(Format("source.Connect %d", index));
        // With connectResult 0 the call is still logged, but nothing is connected and no state
        // event is sent.
        if (!connectResult) return 0;
        connected_ = true;
        // Emit runs inside Connect, so the controller hears the connected state before Connect
        // returns.
        Emit(strevan::kStateConnected); // the channel files are loaded now
        return 1;
    }
    int Disconnect() override { return log_.push_back("source.Disconnect"), connected_ = false, 1; }
    int StopStream() override { return log_.push_back("source.StopStream"), 1; }
    int Restart() override { return log_.push_back("source.Restart"), 1; }
    int Tune(int list, int index) override {
        log_.push_back(Format("source.Tune %d %d", list, index));
        tunes.push_back(index);
        return tuneResult;
    }
    int Timer100ms() override { return log_.push_back("source.Timer100ms"), 1; }
    // Queued work is the service's tables coming in (state code 3).
    int ProcessQueuedWork() override {
        log_.push_back("source.ProcessQueuedWork");
        // The flag works once: each time it is set, one state event follows, and later calls only
        // log.
        if (tablesQueued) {
            tablesQueued = false;
            Emit(strevan::kStateServiceInfoReady);
        }
        return 1;
    }
    const _SERVICE_INFO* GetServiceInfo() override { return &info; }
    int TunerAndPidFilterReady() override { return 1; }
    // Like the service database: a whole table of kServices entries, the
    // unused ones marked empty (readers of event 260 rely on that).
    const SERVICE_DESCR* GetFavChannelList(int list, int* count) override {
        *count = 0;
        // Only lists 0 and 1 exist, and nothing is returned before Connect. count is zeroed first,
        // so a null return also reports 0 entries.
        if (list < 0 || list > 1 || !connected_) return nullptr;
        *count = static_cast<int>(favourites[list].size());
        SERVICE_DESCR empty{};
        empty.service_id = 0xFFFF;
        // The table is rebuilt on every call and held by the fake, so the returned pointer stays
        // valid until the next call for the same list.
        favouritesTable_[list].assign(strevan::CServiceDatabase::kServices, empty);
        std::copy(favourites[list].begin(), favourites[list].end(), favouritesTable_[list].begin());
        return favouritesTable_[list].data();
    }
    // Like the service database: a whole table of kServices entries, the
    // unused ones marked empty.
    const SERVICE_DESCR* GetFullChannelList(int* count) override {
        *count = connected_ ? static_cast<int>(full.size()) : 0;
        SERVICE_DESCR empty{};
        empty.service_id = 0xFFFF;
        fullTable_.assign(strevan::CServiceDatabase::kServices, empty);
        std::copy(full.begin(), full.end(), fullTable_.begin());
        return fullTable_.data();
    }
    int SetFavChannelList(int list, const SERVICE_DESCR* services) override {
        log_.push_back(Format("source.SetFavChannelList %d", list));
        favourites[list].clear();
        // Copying stops at the first 0xFFFF entry or after kServices entries, so the caller's
        // table must be marked the way GetFavChannelList marks its own.
        for (int i = 0; i < strevan::CServiceDatabase::kServices && services[i].service_id != 0xFFFF; ++i)
            favourites[list].push_back(services[i]);
        return 1;
    }
    const SERVICE_DESCR* GetServiceDescriptor(int list, int index) override {
        // Indexes the compact favourites list, not the padded table, so any index past the last
        // real service gives null.
        if (list < 0 || list > 1 || index < 0 || index >= static_cast<int>(favourites[list].size())) return nullptr;
        return &favourites[list][static_cast<size_t>(index)];
    }
    int IsServiceTypeAvailable(int) override { return radioAvailable; }
    int GetSignalStatus(SIGNAL_STATUS*) override { return 0; }
    // Empty before Connect.
    std::string GetDevicePath() override { return connected_ ? devices[0].device_path : ""; }
    // Returns what the test put in pendingPackets and clears it, so each count is taken only once.
    uint32_t TakePacketsReceived() override {
        const uint32_t packets = pendingPackets;
        pendingPackets = 0;
        return packets;
    }
    // Returns a reference, so the controller can change dataFlow and the test can read it back; it
    // starts at -1.
    int& DataFlowState() override { return dataFlow; }
    int StartScan(const SCAN_SEED_DESCR*) override { return log_.push_back("source.StartScan"), 1; }
    int StopScan() override { return 1; }
    SCAN_SEED_DESCR* GetScanSeed(int) override { return &seed; }
    SCAN_INFO_DESCR* GetScanInfoDescr() override { return &scanInfo; }
    int ScanSaveError() override { return scanSaveError; }
    char GetCurrentTunerType() override { return 'T'; }
    int GetCurrentNext(_PRESENT_FOLLOWING_INFO* out) override {
        // found 0 means there is no present and following information, and out is left untouched.
        if (presentFollowing.found == 0) return 0;
        *out = presentFollowing;
        return 1;
    }
    void AllowEpgScan(int allow) override { log_.push_back(Format("source.AllowEpgScan %d", allow)); }
    int CheckEpgScan() override { return log_.push_back("source.CheckEpgScan"), 0; }
    _PRESENT_FOLLOWING_INFO presentFollowing{};

    std::vector<_NXSS_DEVICE_TRANSPORT_INFO> devices;
    std::vector<SERVICE_DESCR> favourites[2];
    std::vector<SERVICE_DESCR> full;
    _SERVICE_INFO info;
    int connectResult = 1;
    int tuneResult = 1;
    bool tablesQueued = false; // the next ProcessQueuedWork sends state code 3
    int radioAvailable = 1;
    uint32_t pendingPackets = 0;
    int dataFlow = -1;
    std::vector<int> tunes;
    SCAN_SEED_DESCR seed{};
    SCAN_INFO_DESCR scanInfo{};
    int scanSaveError = 0;

private:
    Log& log_;
    std::vector<SERVICE_DESCR> fullTable_;
    std::array<std::vector<SERVICE_DESCR>, 2> favouritesTable_;
    const void* context_ = nullptr;
    strevan::CNxStreamSource::StateCallback stateCallback_ = nullptr;
    strevan::CNxStreamSource::PacketCallback packetCallback_ = nullptr;
    bool connected_ = false;
};

class MemorySettings final : public SettingsStore {
public:
    int GetInt(const char* section, const char* key, int defaultValue) override {
        // Keys have the form "section/key". stoi throws if the stored string is not a number.
        const auto found = values.find(std::string(section) + "/" + key);
        return found == values.end() ? defaultValue : std::stoi(found->second);
    }
    void PutInt(const char* section, const char* key, int value) override {
        values[std::string(section) + "/" + key] = std::to_string(value);
    }
    std::string GetString(const char* section, const char* key, const char* defaultValue) override {
        const auto found = values.find(std::string(section) + "/" + key);
        return found == values.end() ? defaultValue : found->second;
    }
    void PutString(const char* section, const char* key, const std::string& value) override {
        values[std::string(section) + "/" + key] = value;
    }
    std::map<std::string, std::string> values;
};

class FakePrompt final : public UserPrompt {
public:
    // Records each question and gives every one the same answer, yes by default.
    bool AskYesNo(const std::string& text) override {
        questions.push_back(text);
        return answer;
    }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    bool answer = true;
    std::vector<std::string> questions;
    std::vector<std::string> messages;
};

// A view that keeps every event it hears (with a small value copied out).
class EventRecorder final : public ControlHub {
public:
    // Constructed with a parent, it hears that hub's broadcasts.
    explicit EventRecorder(ControlHub& parent) : ControlHub(&parent) {}
    struct Event {
        int code;
        int value; // the int behind a 4-byte event, the index of event 17, else 0
        uint32_t flags;
    };
    void OnNotify(uint32_t flags, int event, const void* data, int size) override {
        int value = 0;
        // Only a payload exactly the size of an int is copied; any other size leaves value 0.
        if (data && size == sizeof(int)) std::memcpy(&value, data, sizeof value);
        // Event 17 points at the channel table: keep the index it showed then.
        if (event == 17 && data && size == sizeof(void*))
            value = (*static_cast<const int32_t* const*>(data))[0];
        events.push_back({event, value, flags});
    }
    std::vector<int> Codes() const {
        std::vector<int> codes;
        for (const Event& event : events) codes.push_back(event.code);
        return codes;
    }
    bool Heard(int code) const {
        for (const Event& event : events)
            if (event.code == code) return true;
        return false;
    }
    std::vector<Event> events;
};

} // namespace telvana::app::testing
