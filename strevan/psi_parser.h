#pragma once
// The PSI parser: section filters plus the service database, run in one of
// two modes.
//   live: follows the tuned service through PAT and PMT into _SERVICE_INFO
//         and hands EIT sections to CollectEitSection();
//   scan: reads PAT, SDT and (satellite) NIT of one transponder into the
//         service database and reports when the transponder is done.
// Work found on the data thread is reported through
// PSIQueueFilterNotification(): 1 the PID list changed, 2 the PMT was
// decoded, 3 this transponder's scan is complete.
//
// Threads: HandlePacket() runs on the receiver's data thread (and with a null
// packet on the application's timer); the Start... and Set... operations run
// on the application thread. One parser lock serialises them; the service
// tables have their own lock (CServiceDatabase::TableLock), always taken
// after the parser lock.
#include "strevan/records.h"
#include "strevan/section_filter.h"
#include "strevan/service_database.h"
#include "strevan/strevan_api.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace telvana::strevan {

inline constexpr int kNotifyPidListChanged = 1;
inline constexpr int kNotifyServiceInfoReady = 2;
inline constexpr int kNotifyScanStepDone = 3;

class STREVAN_API CPsiParser : public CSectionFilterSet, public CServiceDatabase {
public:
    enum class Mode { Live = 0, Scan = 1 };
    struct PatProgram {
        uint16_t program_number;
        uint16_t pmt_pid;
    };
    static constexpr int kPatCapacity = 512;

    // The clock must outlive the parser; it drives the section time-outs.
    explicit CPsiParser(telvana::sys::Clock& clock = telvana::sys::SteadyClock::instance());
    ~CPsiParser() override;

    // Runs the section filters and acts on every section they complete.
    // Returns their result flags (see CSectionFilterSet::HandlePacket).
    unsigned long HandlePacket(const unsigned char* packet, int length) override;

    // Queues work for the application's timer. Called on the data thread
    // with the parser lock held: must return at once, never block and never
    // call back into the parser. The parser itself queues nothing.
    virtual void PSIQueueFilterNotification(int code);

    // Live mode for one service: PAT, then the service's PMT, and EIT unless
    // disabled. Drops every filter and starts over.
    //
    // `sameTransponder`: the receiver stays on the transponder of the
    // previous acquisition. The PMTs decoded there are remembered; a service
    // among them is reported ready at once (PID list and service info
    // queued from this call). Otherwise what was remembered is forgotten.
    // Either way a PMT that decodes to what was reported already is not
    // reported again.
    void StartLiveAcquisition(uint16_t serviceId, uint16_t transportStreamId, uint16_t originalNetworkId,
                              bool sameTransponder = false);
    // How many services' PMTs the live mode remembers per transponder.
    static constexpr int kRememberedServices = 64;
    // Scan mode for the transponder given by SetScanContext(): PAT, then SDT
    // and, unless it is terrestrial, NIT. Drops every filter and starts over.
    void StartScanAcquisition();
    // The transponder about to be scanned: its letter ('T' terrestrial),
    // frequency, bandwidth and satellite index go into what the scan adds.
    void SetScanContext(const TRANSPONDER_DESCR& transponder);
    // The "disable eit" debug setting: no EIT filter in live mode.
    void SetEitDisabled(bool disabled);

    Mode GetMode() const;
    bool ScanSdtDone() const;
    bool ScanNitDone() const;
    // The record the stream source hands to the application; written on the
    // data thread. CopyServiceInfo() reads it under the parser lock.
    _SERVICE_INFO* PsiServiceInfo() { return &serviceInfo_; }
    _SERVICE_INFO CopyServiceInfo() const;
    _PID_LIST CopyPidList() const;
    std::vector<PatProgram> PatPrograms() const;
    // Adds one PID to the PID list: 1 when present or added, 0 when full.
    int AddPid(uint16_t pid);

    std::recursive_mutex& ParserLock() const { return parserLock_; }

protected:
    unsigned long OnSection(CSectionFilter& filter, std::span<const uint8_t> section) override;

    // An EIT section (table_id 0x4E..0x6F) with a good CRC and sound event
    // loop lengths, for the EPG collection. Data thread, parser lock held:
    // must return at once, never block, never call back into the parser; the
    // bytes are valid during the call only.
    virtual void CollectEitSection(std::span<const uint8_t> section);

private:
    void ResetAcquisition();
    void ActOnTimeouts();
    void OnPatSection(CSectionFilter& filter, std::span<const uint8_t> section, uint32_t result);
    void OnPmtSection(std::span<const uint8_t> section, uint32_t result);
    void OnSdtSection(std::span<const uint8_t> section, uint32_t result);
    void OnNitSection(std::span<const uint8_t> section, uint32_t result);
    void DecodePat(std::span<const uint8_t> section);
    void DecodePmt(std::span<const uint8_t> section);
    void DecodeSdt(std::span<const uint8_t> section);
    void DecodeNit(std::span<const uint8_t> section);
    void RebuildPidList();
    void ResetPidList();
    void QueueScanDoneIfBoth();
    void RememberService();
    const _SERVICE_INFO* RememberedService(uint16_t serviceId) const;

    mutable std::recursive_mutex parserLock_;
    Mode mode_ = Mode::Live;
    bool eitDisabled_ = false;
    bool sdtDone_ = false;
    bool nitDone_ = false;
    TRANSPONDER_DESCR scanTransponder_{};
    CSectionFilter* patFilter_ = nullptr;
    CSectionFilter* pmtFilter_ = nullptr;
    CSectionFilter* sdtFilter_ = nullptr;
    CSectionFilter* nitFilter_ = nullptr;
    CSectionFilter* eitFilter_ = nullptr;
    std::array<PatProgram, kPatCapacity> patTable_{};
    int patVersion_ = -1;
    _SERVICE_INFO serviceInfo_{};
    _PID_LIST pidList_{};
    // Decoded PMTs of this transponder's services, by service_id (0 = free);
    // the oldest entry makes room when all are taken.
    std::array<_SERVICE_INFO, kRememberedServices> remembered_{};
    int rememberedNext_ = 0;
    // Service info ready was queued for this acquisition with reportedInfo_:
    // a PMT that decodes to the same is not queued again.
    bool reported_ = false;
    _SERVICE_INFO reportedInfo_{};
};

} // namespace telvana::strevan
