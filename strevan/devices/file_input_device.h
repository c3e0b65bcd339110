#pragma once
// The file-input device: plays recorded transponders as if they were live.
// A recording per frequency, "TRP<kHz>.TS" for the terrestrial tuner ("T")
// and "TRPS<MHz>.TS" for the satellite tuner ("S"), both with six digits, in
// one folder. Tuning picks the file of the frequency; the reader thread then
// plays it from byte 0x2F000 in a loop, paced by the PCR so that the data
// arrives at the rate it was broadcast.
//
// The folder is the one given to SetFolder(), else the "DEBUG"/"TSPath"
// setting (read each time it is needed), else <home folder>/Transponders.
#include "strevan/stream_device.h"

#include "platform/sys/clock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace telvana::strevan {

class STREVAN_API CFileInputDevice final : public CStreamDevice {
public:
    static constexpr long kStartOffset = 0x2F000;
    static constexpr size_t kBlockPackets = 512;
    static constexpr size_t kBlockBytes = kBlockPackets * 188;
    // Longest wait for one block's PCR time before the stream counts as
    // unsynchronised (a PCR jump forward must not stall the device).
    static constexpr std::chrono::milliseconds kMaxPacingWait{1500};
    // A PCR further than this after the previous block's starts a new timeline.
    static constexpr uint32_t kMaxPcrStepMs = 1000;

    // The clock paces the reader thread; it must outlive the device.
    explicit CFileInputDevice(telvana::sys::Clock& clock = telvana::sys::SteadyClock::instance());
    ~CFileInputDevice() override;

    int EnumerateDevices() override;
    int OpenByPath(const char* path) override;
    int Close() override;
    const char* GetDevicePath() override;
    int GetDeviceAboutInfo(sDeviceInfo* info) override;
    int GetTunerInfo(dvb_frontend_info* info) override;
    // Always 1; the device counts as tuned when the frequency's file exists.
    int SetFrontend(const dvb_frontend_parameters* parameters) override;
    int GetTunerParameter(dvb_frontend_parameters* parameters) override;
    int GetTunerStatus(uint16_t* status) override;
    int GetSignalStatus(SIGNAL_STATUS* status) override;
    // Starts the reader on the tuned recording; one already playing it goes
    // on undisturbed, one playing another recording starts over on this one.
    int Start() override;
    int Stop() override;
    int Restart() override;
    int SetPolarisation(int horizontal) override;
    int SetLowBand(int lowBand) override;
    int SetPosition(int positionB) override;
    int SendDiseqc(const DISEQC_MESSAGE* message) override;
    int GetPidfilterInfo(AD_TSE_INFO* info) override;
    // Every packet of the file is delivered; only says whether a device is open.
    int SetPidFilter(const _PID_LIST* pids) override;
    int GetDeviceList(_NXSS_DEVICE_TRANSPORT_INFO** entries, int* count) override;

    // Overrides the "TSPath" setting; empty goes back to it.
    void SetFolder(std::string folder);
    // The folder in use now (see the file comment).
    std::string Folder() const;
    // The satellite tuner turns intermediate frequencies back into downlink
    // frequencies with these (kHz); defaults 9750000 and 10600000.
    void SetOscillators(uint32_t lowBand, uint32_t highBand);
    // Off: blocks are delivered as fast as they are read (benchmarks, tests).
    void SetPacing(bool on) { pacing_ = on; }
    // Full path of the tuned recording; empty when not tuned.
    std::string TunedFile() const;
    // Blocks handed to the sink since the device was created.
    uint64_t BlocksDelivered() const { return blocksDelivered_; }

private:
    void StopReader();
    void ReaderLoop(std::string path);
    void PlayBlock(uint8_t* data, size_t bytes, uint32_t& pcrPid, bool& synchronised, uint32_t& startMs,
                   uint32_t& previousMs, std::chrono::nanoseconds& wallStart);

    telvana::sys::Clock& clock_;
    std::string folderOverride_;
    std::array<_NXSS_DEVICE_TRANSPORT_INFO, kDevicesPerKind> list_{};
    int listed_ = 0;
    int open_ = -1; // index into list_
    char letter_ = 'T';
    dvb_frontend_parameters parameters_{};
    std::string tunedFile_;
    std::string readerFile_; // the recording the reader thread plays
    bool lowBand_ = true;
    uint32_t lowOscillator_ = 9750000;
    uint32_t highOscillator_ = 10600000;
    std::atomic<bool> pacing_{true};
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> blocksDelivered_{0};
    std::thread reader_;
};

} // namespace telvana::strevan
