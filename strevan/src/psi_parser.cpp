#include "strevan/psi_parser.h"
#include "strevan/src/section_syntax.h"

#include <algorithm>
#include <cstring>

namespace telvana::strevan {
namespace {

using syntax::Read12;
using syntax::Read13;
using syntax::Read16;

constexpr uint8_t kStreamTypeMpeg1Video = 0x01;
constexpr uint8_t kStreamTypeMpeg2Video = 0x02;
constexpr uint8_t kStreamTypeMpeg1Audio = 0x03;
constexpr uint8_t kStreamTypeMpeg2Audio = 0x04;
constexpr uint8_t kStreamTypePrivateData = 0x06;

constexpr uint8_t kTagIso639Language = 0x0A;
constexpr uint8_t kTagNetworkName = 0x40;
constexpr uint8_t kTagSatelliteDelivery = 0x43;
constexpr uint8_t kTagService = 0x48;
constexpr uint8_t kTagTeletext = 0x56;
constexpr uint8_t kTagSubtitling = 0x59;
constexpr uint8_t kTagTerrestrialDelivery = 0x5A;
constexpr uint8_t kTagAc3 = 0x6A;

constexpr size_t kCrcSize = 4;
constexpr uint16_t kUnknownTransportStreamId = 0xFFFF;

// Walks a descriptor loop already checked by syntax::DescriptorLoopFits.
template <typename Visit>
void ForEachDescriptor(std::span<const uint8_t> loop, Visit visit) {
    for (size_t pos = 0; pos + 2 <= loop.size();) {
        const size_t length = loop[pos + 1];
        if (pos + 2 + length > loop.size()) return;
        visit(loop[pos], loop.subspan(pos + 2, length));
        pos += 2 + length;
    }
}

uint32_t Bcd(std::span<const uint8_t> bytes, int digits) {
    uint32_t value = 0;
    for (int i = 0; i < digits; ++i) {
        const uint8_t byte = bytes[static_cast<size_t>(i / 2)];
        value = value * 10 + ((i % 2 == 0) ? byte >> 4 : byte & 0x0F);
    }
    return value;
}

// A name as the service record keeps it: length byte, characters, 0.
bool CopyName(uint8_t (&field)[256], std::span<const uint8_t> body, size_t& pos) {
    if (pos >= body.size()) return false;
    size_t length = body[pos++];
    if (pos + length > body.size()) return false;
    const std::span<const uint8_t> text = body.subspan(pos, length);
    pos += length;
    length = std::min<size_t>(length, sizeof field - 2);
    std::memset(field, 0, sizeof field);
    field[0] = static_cast<uint8_t>(length);
    std::memcpy(field + 1, text.data(), length);
    return true;
}

void ResetMedia(_SERVICE_INFO& info) {
    std::fill(std::begin(info.video_pid), std::end(info.video_pid), kNoPid);
    std::fill(std::begin(info.audio_pid), std::end(info.audio_pid), kNoPid);
    std::fill(std::begin(info.subtitle_pid), std::end(info.subtitle_pid), kNoPid);
    info.teletext_pid = kNoPid;
    info.pcr_pid = kNoPid;
    info.ac3_pid = kNoPid;
    std::memset(info.audio_language, 0xFF, sizeof info.audio_language);
    std::memset(info.subtitle_language, 0xFF, sizeof info.subtitle_language);
    std::memset(info.audio_video_association, 0, sizeof info.audio_video_association);
}

// Two audio streams with the same language must stay distinguishable: the
// third character is counted up until it is unique ('9' gives up).
void MakeLanguageUnique(_SERVICE_INFO& info, int slot) {
    char* language = info.audio_language[slot];
    for (;;) {
        bool duplicate = false;
        for (int earlier = 0; earlier < slot && !duplicate; ++earlier)
            duplicate = std::memcmp(info.audio_language[earlier], language, kLanguageSize) == 0;
        if (!duplicate) return;
        char& last = language[2];
        if (last >= '0' && last <= '8') {
            ++last;
        } else if (last == '9') {
            return;
        } else {
            last = '1';
        }
    }
}

// With two video streams, audio listed after the second video belongs to it.
void ApplyAssociation(_SERVICE_INFO& info, int videoStreamsSeen) {
    uint8_t* association = info.audio_video_association;
    int smallest = 255, largest = -1;
    for (int slot = 0; slot < kAudioSlots; ++slot) {
        if (info.audio_pid[slot] == kNoPid) continue;
        smallest = std::min<int>(smallest, association[slot]);
        largest = std::max<int>(largest, association[slot]);
    }
    if (videoStreamsSeen == 2 && largest >= 0 && smallest < largest && largest <= 2) {
        for (int slot = 0; slot < kAudioSlots; ++slot) association[slot] = association[slot] >= 2 ? 1 : 0;
    } else {
        std::memset(association, 0, kAudioSlots);
    }
}

} // namespace

CPsiParser::CPsiParser(telvana::sys::Clock& clock) : CSectionFilterSet(clock) {
    ResetPidList();
    std::memset(&serviceInfo_, 0, sizeof serviceInfo_);
    serviceInfo_.service_id = kNoId;
    serviceInfo_.transport_stream_id = kNoId;
    serviceInfo_.original_network_id = kNoId;
    serviceInfo_.pat_pid = kPatPid;
    serviceInfo_.pmt_pid = serviceInfo_.reserved_pid1 = serviceInfo_.nit_pid = kNoPid;
    serviceInfo_.sdt_pid = serviceInfo_.eit_pid = serviceInfo_.reserved_pid2 = kNoPid;
    ResetMedia(serviceInfo_);
    scanTransponder_ = EmptyTransponder();
}

CPsiParser::~CPsiParser() = default;

void CPsiParser::PSIQueueFilterNotification(int) {}

void CPsiParser::CollectEitSection(std::span<const uint8_t>) {}

void CPsiParser::ResetPidList() {
    pidList_.header = kPidListHeader;
    pidList_.count = 0;
    std::fill(std::begin(pidList_.pid), std::end(pidList_.pid), kNoPid);
}

int CPsiParser::AddPid(uint16_t pid) {
    std::lock_guard lock(parserLock_);
    if (pid > 0x1FFF) return 0;
    for (int i = 0; i < pidList_.count; ++i)
        if (pidList_.pid[i] == pid) return 1;
    if (pidList_.count >= kPidListCapacity) return 0;
    pidList_.pid[pidList_.count++] = pid;
    return 1;
}

void CPsiParser::RebuildPidList() {
    ResetPidList();
    const _SERVICE_INFO& i = serviceInfo_;
    for (uint16_t pid : {i.pat_pid, i.pmt_pid, i.reserved_pid1, i.nit_pid, i.sdt_pid, i.eit_pid, i.reserved_pid2})
        AddPid(pid);
    for (uint16_t pid : i.video_pid) AddPid(pid);
    for (uint16_t pid : i.audio_pid) AddPid(pid);
    for (uint16_t pid : {i.ac3_pid, i.pcr_pid, i.teletext_pid}) AddPid(pid);
    for (uint16_t pid : i.subtitle_pid) AddPid(pid);
}

void CPsiParser::ResetAcquisition() {
    for (CSectionFilter** filter : {&patFilter_, &pmtFilter_, &sdtFilter_, &nitFilter_, &eitFilter_}) {
        DestroyFilter(*filter);
        *filter = nullptr;
    }
    ResetPidList();
    serviceInfo_.pat_pid = kPatPid;
    serviceInfo_.pmt_pid = serviceInfo_.reserved_pid1 = serviceInfo_.nit_pid = kNoPid;
    serviceInfo_.sdt_pid = serviceInfo_.eit_pid = serviceInfo_.reserved_pid2 = kNoPid;
    ResetMedia(serviceInfo_);
    patTable_.fill({0, 0});
    patVersion_ = -1;
    reported_ = false;
}

void CPsiParser::StartLiveAcquisition(uint16_t serviceId, uint16_t transportStreamId, uint16_t originalNetworkId,
                                      bool sameTransponder) {
    std::lock_guard lock(parserLock_);
    if (!sameTransponder) {
        remembered_.fill(_SERVICE_INFO{});
        rememberedNext_ = 0;
    }
    ResetAcquisition();
    mode_ = Mode::Live;
    serviceInfo_.service_id = serviceId;
    serviceInfo_.transport_stream_id = transportStreamId;
    serviceInfo_.original_network_id = originalNetworkId;
    AddPid(kPatPid);
    AddPid(kEitPid);
    serviceInfo_.eit_pid = kEitPid;
    // A service stored without its transport stream id still finds its PAT.
    const uint32_t patMode = transportStreamId == kUnknownTransportStreamId
                                 ? kAwaitNextVersion
                                 : kAwaitNextVersion | kMatchTableIdExtension;
    patFilter_ = CreateFilter(SectionKind::Pat, patMode, kPatPid, transportStreamId);
    if (!eitDisabled_) eitFilter_ = CreateFilter(SectionKind::Eit, 0);

    // The PAT and PMT come again within a tenth of a second or so, but a
    // channel switch should not have to wait for what was decoded already.
    const _SERVICE_INFO* known = RememberedService(serviceId);
    if (!known) return;
    serviceInfo_ = *known;
    RebuildPidList();
    pmtFilter_ = CreateFilter(SectionKind::Pmt, kAwaitNextVersion | kMatchTableIdExtension, serviceInfo_.pmt_pid,
                              serviceId);
    reported_ = true;
    reportedInfo_ = serviceInfo_;
    PSIQueueFilterNotification(kNotifyPidListChanged);
    PSIQueueFilterNotification(kNotifyServiceInfoReady);
}

void CPsiParser::RememberService() {
    const uint16_t serviceId = serviceInfo_.service_id;
    if (serviceId == 0 || serviceId == kNoId) return;
    for (_SERVICE_INFO& entry : remembered_) {
        if (entry.service_id == serviceId) {
            entry = serviceInfo_;
            return;
        }
    }
    remembered_[static_cast<size_t>(rememberedNext_)] = serviceInfo_;
    rememberedNext_ = (rememberedNext_ + 1) % kRememberedServices;
}

const _SERVICE_INFO* CPsiParser::RememberedService(uint16_t serviceId) const {
    if (serviceId == 0 || serviceId == kNoId) return nullptr;
    for (const _SERVICE_INFO& entry : remembered_)
        if (entry.service_id == serviceId) return &entry;
    return nullptr;
}

void CPsiParser::StartScanAcquisition() {
    std::lock_guard lock(parserLock_);
    // A scan moves from transponder to transponder.
    remembered_.fill(_SERVICE_INFO{});
    rememberedNext_ = 0;
    ResetAcquisition();
    sdtDone_ = false;
    nitDone_ = false;
    mode_ = Mode::Scan;
    AddPid(kPatPid);
    AddPid(kSdtPid);
    AddPid(kNitPid);
    serviceInfo_.sdt_pid = kSdtPid;
    serviceInfo_.nit_pid = kNitPid;
    patFilter_ = CreateFilter(SectionKind::Pat, kAwaitNextVersion);
}

void CPsiParser::SetScanContext(const TRANSPONDER_DESCR& transponder) {
    std::lock_guard lock(parserLock_);
    scanTransponder_ = transponder;
}

void CPsiParser::SetEitDisabled(bool disabled) {
    std::lock_guard lock(parserLock_);
    eitDisabled_ = disabled;
}

CPsiParser::Mode CPsiParser::GetMode() const {
    std::lock_guard lock(parserLock_);
    return mode_;
}

bool CPsiParser::ScanSdtDone() const {
    std::lock_guard lock(parserLock_);
    return sdtDone_;
}

bool CPsiParser::ScanNitDone() const {
    std::lock_guard lock(parserLock_);
    return nitDone_;
}

_SERVICE_INFO CPsiParser::CopyServiceInfo() const {
    std::lock_guard lock(parserLock_);
    return serviceInfo_;
}

_PID_LIST CPsiParser::CopyPidList() const {
    std::lock_guard lock(parserLock_);
    return pidList_;
}

std::vector<CPsiParser::PatProgram> CPsiParser::PatPrograms() const {
    std::lock_guard lock(parserLock_);
    std::vector<PatProgram> programs;
    for (const PatProgram& entry : patTable_)
        if (entry.program_number != 0) programs.push_back(entry);
    return programs;
}

unsigned long CPsiParser::HandlePacket(const unsigned char* packet, int length) {
    std::lock_guard lock(parserLock_);
    const unsigned long result = CSectionFilterSet::HandlePacket(packet, length);
    if ((result & kResultTimeout) && mode_ == Mode::Scan) ActOnTimeouts();
    return result;
}

// Only the filter whose deadline passed gives up: a slow SDT is not cut
// short because the NIT never came.
void CPsiParser::ActOnTimeouts() {
    const uint32_t now = GetClock().tickMs();
    if (patFilter_ && patFilter_->TimedOut(now)) {
        DestroyFilter(patFilter_);
        patFilter_ = nullptr;
        sdtDone_ = nitDone_ = true;
        PSIQueueFilterNotification(kNotifyScanStepDone);
    }
    if (sdtFilter_ && sdtFilter_->TimedOut(now)) {
        DestroyFilter(sdtFilter_);
        sdtFilter_ = nullptr;
        sdtDone_ = true;
        if (nitDone_) PSIQueueFilterNotification(kNotifyScanStepDone);
    }
    if (nitFilter_ && nitFilter_->TimedOut(now)) {
        DestroyFilter(nitFilter_);
        nitFilter_ = nullptr;
        nitDone_ = true;
        if (sdtDone_) PSIQueueFilterNotification(kNotifyScanStepDone);
    }
}

void CPsiParser::QueueScanDoneIfBoth() {
    if (sdtDone_ && nitDone_) PSIQueueFilterNotification(kNotifyScanStepDone);
}

unsigned long CPsiParser::OnSection(CSectionFilter& filter, std::span<const uint8_t> section) {
    const uint32_t result = static_cast<uint32_t>(CSectionFilterSet::OnSection(filter, section));
    if (&filter == patFilter_) {
        OnPatSection(filter, section, result);
    } else if (&filter == pmtFilter_) {
        OnPmtSection(section, result);
    } else if (&filter == sdtFilter_) {
        if (mode_ == Mode::Scan) OnSdtSection(section, result);
    } else if (&filter == nitFilter_) {
        if (mode_ == Mode::Scan) OnNitSection(section, result);
    } else if (&filter == eitFilter_) {
        if (section[0] >= syntax::kEitFirstTableId && section[0] <= syntax::kEitLastTableId)
            CollectEitSection(section);
    }
    return result;
}

void CPsiParser::OnPatSection(CSectionFilter&, std::span<const uint8_t> section, uint32_t result) {
    DecodePat(section);
    if (!(result & kResultTableComplete)) return;
    if (mode_ == Mode::Live) {
        const auto entry = std::find_if(patTable_.begin(), patTable_.end(), [&](const PatProgram& program) {
            return program.program_number == serviceInfo_.service_id && program.program_number != 0;
        });
        if (entry == patTable_.end()) return;
        serviceInfo_.pmt_pid = entry->pmt_pid;
        AddPid(entry->pmt_pid);
        PSIQueueFilterNotification(kNotifyPidListChanged);
        DestroyFilter(pmtFilter_);
        // Programs may share one PMT PID; the program_number tells their
        // PMTs apart.
        pmtFilter_ = CreateFilter(SectionKind::Pmt, kAwaitNextVersion | kMatchTableIdExtension, entry->pmt_pid,
                                  serviceInfo_.service_id);
    } else {
        DestroyFilter(patFilter_);
        patFilter_ = nullptr;
        sdtFilter_ = CreateFilter(SectionKind::Sdt, kAwaitNextVersion | kMatchTableIdExtension, kSdtPid,
                                  serviceInfo_.transport_stream_id);
        if (scanTransponder_.tuner_letter == 'T') {
            nitDone_ = true;
        } else {
            nitFilter_ = CreateFilter(SectionKind::Nit, kAwaitNextVersion);
        }
    }
}

void CPsiParser::DecodePat(std::span<const uint8_t> section) {
    serviceInfo_.transport_stream_id = Read16(&section[3]);
    const int version = syntax::VersionOf(section);
    if (version != patVersion_) {
        patTable_.fill({0, 0});
        patVersion_ = version;
    }
    // Sections of one PAT add up; a program seen again keeps its place.
    for (size_t pos = 8; pos + 4 <= section.size() - kCrcSize; pos += 4) {
        const uint16_t programNumber = Read16(&section[pos]);
        if (programNumber == 0) continue; // the network PID
        const uint16_t pid = Read13(&section[pos + 2]);
        PatProgram* freeEntry = nullptr;
        bool stored = false;
        for (PatProgram& entry : patTable_) {
            if (entry.program_number == programNumber) {
                entry.pmt_pid = pid;
                stored = true;
                break;
            }
            if (!freeEntry && entry.program_number == 0) freeEntry = &entry;
        }
        if (!stored && freeEntry) *freeEntry = {programNumber, pid};
    }
}

void CPsiParser::OnPmtSection(std::span<const uint8_t> section, uint32_t result) {
    DecodePmt(section);
    if (mode_ != Mode::Live || !(result & kResultTableComplete)) return;
    RememberService();
    // Once the application has the service's PIDs (from this PMT's
    // predecessor, or remembered at the tune), only a PMT that says
    // something else is news: it would retune, and flush the decoder, for
    // nothing. (A PAT arriving after the PMT sets up the PMT filter again,
    // so the same PMT does complete a second time.)
    if (reported_ && std::memcmp(&reportedInfo_, &serviceInfo_, sizeof serviceInfo_) == 0) return;
    reported_ = true;
    reportedInfo_ = serviceInfo_;
    RebuildPidList();
    PSIQueueFilterNotification(kNotifyPidListChanged);
    PSIQueueFilterNotification(kNotifyServiceInfoReady);
}

void CPsiParser::DecodePmt(std::span<const uint8_t> section) {
    _SERVICE_INFO& info = serviceInfo_;
    ResetMedia(info);
    info.pcr_pid = Read13(&section[8]);
    const size_t end = section.size() - kCrcSize;
    int videoStored = 0;
    int videoSeen = 0;
    for (size_t pos = 12 + Read12(&section[10]); pos + 5 <= end;) {
        const uint8_t streamType = section[pos];
        const uint16_t pid = Read13(&section[pos + 1]);
        const size_t infoLength = Read12(&section[pos + 3]);
        const std::span<const uint8_t> descriptors = section.subspan(pos + 5, infoLength);
        pos += 5 + infoLength;

        switch (streamType) {
        case kStreamTypeMpeg1Video:
        case kStreamTypeMpeg2Video:
            ++videoSeen;
            if (videoStored < kVideoSlots) info.video_pid[videoStored++] = pid;
            break;
        case kStreamTypeMpeg1Audio:
        case kStreamTypeMpeg2Audio: {
            int slot = 0;
            while (slot < kAudioSlots && info.audio_pid[slot] != kNoPid) ++slot;
            if (slot == kAudioSlots) break;
            info.audio_pid[slot] = pid;
            info.audio_video_association[slot] = static_cast<uint8_t>(std::min(videoSeen, 255));
            char* language = info.audio_language[slot];
            language[0] = '0';
            language[1] = '0';
            language[2] = static_cast<char>('1' + slot);
            bool languageGiven = false;
            ForEachDescriptor(descriptors, [&](uint8_t tag, std::span<const uint8_t> body) {
                if (tag != kTagIso639Language || body.size() < 3 || languageGiven) return;
                std::memcpy(language, body.data(), kLanguageSize);
                languageGiven = true;
            });
            if (languageGiven) MakeLanguageUnique(info, slot);
            break;
        }
        case kStreamTypePrivateData: {
            bool teletext = false, subtitles = false, ac3 = false;
            ForEachDescriptor(descriptors, [&](uint8_t tag, std::span<const uint8_t> body) {
                if (tag == kTagTeletext && !teletext) {
                    teletext = true;
                    info.teletext_pid = pid;
                } else if (tag == kTagSubtitling && !subtitles) {
                    subtitles = true;
                    int slot = 0;
                    while (slot < kSubtitleSlots && info.subtitle_pid[slot] != kNoPid) ++slot;
                    if (slot == kSubtitleSlots) return;
                    info.subtitle_pid[slot] = pid;
                    for (size_t entry = 0; entry + 8 <= body.size(); entry += 8)
                        std::memcpy(info.subtitle_language[slot], body.data() + entry, kLanguageSize);
                } else if (tag == kTagAc3 && !ac3) {
                    ac3 = true;
                    info.ac3_pid = pid;
                    std::memcpy(info.audio_language[kAudioSlots], "AC3", kLanguageSize);
                }
            });
            break;
        }
        default:
            break;
        }
    }
    ApplyAssociation(info, videoSeen);
}

void CPsiParser::OnSdtSection(std::span<const uint8_t> section, uint32_t result) {
    DecodeSdt(section);
    if (scanTransponder_.tuner_letter == 'T') {
        TRANSPONDER_DESCR transponder = scanTransponder_;
        transponder.original_network_id = serviceInfo_.original_network_id;
        transponder.transport_stream_id = serviceInfo_.transport_stream_id;
        transponder.satellite_index = 0;
        AddTransponder(transponder);
    }
    if (result & kResultTableComplete) {
        DestroyFilter(sdtFilter_);
        sdtFilter_ = nullptr;
        sdtDone_ = true;
        if (nitDone_) PSIQueueFilterNotification(kNotifyScanStepDone);
    }
}

void CPsiParser::DecodeSdt(std::span<const uint8_t> section) {
    serviceInfo_.transport_stream_id = Read16(&section[3]);
    serviceInfo_.original_network_id = Read16(&section[8]);
    const bool terrestrial = scanTransponder_.tuner_letter == 'T';
    const size_t end = section.size() - kCrcSize;
    for (size_t pos = 11; pos + 5 <= end;) {
        const uint16_t serviceId = Read16(&section[pos]);
        const uint8_t eitFlags = section[pos + 2] & 0x03;
        const uint8_t statusByte = section[pos + 3];
        const size_t loopLength = Read12(&section[pos + 3]);
        const std::span<const uint8_t> descriptors = section.subspan(pos + 5, loopLength);
        pos += 5 + loopLength;

        SERVICE_DESCR service = EmptyService();
        bool described = false;
        ForEachDescriptor(descriptors, [&](uint8_t tag, std::span<const uint8_t> body) {
            if (tag != kTagService || described || body.size() < 2) return;
            size_t at = 1;
            SERVICE_DESCR candidate = service;
            if (!CopyName(candidate.provider_name, body, at)) return;
            if (!CopyName(candidate.service_name, body, at)) return;
            candidate.service_type = body[0];
            service = candidate;
            described = true;
        });
        if (!described) continue;
        service.original_network_id = serviceInfo_.original_network_id;
        service.transport_stream_id = serviceInfo_.transport_stream_id;
        service.service_id = serviceId;
        // schedule and present/following flags, running_status, free_CA_mode
        service.sdt_flags = static_cast<uint8_t>(eitFlags << 4 | (statusByte >> 5) << 1 | ((statusByte >> 4) & 1));
        service.frequency = scanTransponder_.frequency;
        service.satellite_index = terrestrial ? 0 : scanTransponder_.satellite_index;
        AddService(service);
    }
}

void CPsiParser::OnNitSection(std::span<const uint8_t> section, uint32_t result) {
    DecodeNit(section);
    if (result & kResultTableComplete) {
        DestroyFilter(nitFilter_);
        nitFilter_ = nullptr;
        nitDone_ = true;
        QueueScanDoneIfBoth();
    }
}

void CPsiParser::DecodeNit(std::span<const uint8_t> section) {
    const int satellite = scanTransponder_.satellite_index;
    const size_t networkLength = Read12(&section[8]);
    ForEachDescriptor(section.subspan(10, networkLength), [&](uint8_t tag, std::span<const uint8_t> body) {
        if (tag == kTagNetworkName) SetSatelliteNetworkName(satellite, body);
    });
    size_t pos = 10 + networkLength;
    const size_t loopEnd = pos + 2 + Read12(&section[pos]);
    pos += 2;
    while (pos + 6 <= loopEnd) {
        const uint16_t transportStreamId = Read16(&section[pos]);
        const uint16_t originalNetworkId = Read16(&section[pos + 2]);
        const size_t descriptorsLength = Read12(&section[pos + 4]);
        const std::span<const uint8_t> descriptors = section.subspan(pos + 6, descriptorsLength);
        pos += 6 + descriptorsLength;

        ForEachDescriptor(descriptors, [&](uint8_t tag, std::span<const uint8_t> body) {
            TRANSPONDER_DESCR transponder = EmptyTransponder();
            transponder.original_network_id = originalNetworkId;
            transponder.transport_stream_id = transportStreamId;
            if (tag == kTagSatelliteDelivery && body.size() >= 11) {
                transponder.tuner_letter = 'S';
                transponder.satellite_index = static_cast<uint8_t>(satellite);
                transponder.frequency = Bcd(body.subspan(0, 4), 8) * 10;
                transponder.polarisation = "HVLR"[(body[6] >> 5) & 0x03];
                transponder.symbol_rate = static_cast<uint16_t>(Bcd(body.subspan(7, 3), 6));
                static constexpr uint8_t kFec[] = {0, 1, 2, 3, 5, 7};
                const uint8_t fec = body[10] & 0x0F;
                transponder.fec_inner = fec < sizeof kFec ? kFec[fec] : 0;
                const bool qpsk = (body[6] & 0x1F) == 1;
                if (qpsk) {
                    SetSatelliteOrbit(satellite, static_cast<uint16_t>(Bcd(body.subspan(4, 2), 4)),
                                      (body[6] & 0x80) ? 'E' : 'W');
                    AddTransponder(transponder);
                }
            } else if (tag == kTagTerrestrialDelivery && body.size() >= 11) {
                transponder.tuner_letter = 'T';
                transponder.satellite_index = 0;
                const uint32_t centreFrequency = uint32_t{body[0]} << 24 | uint32_t{body[1]} << 16 |
                                                 uint32_t{body[2]} << 8 | body[3];
                transponder.frequency = static_cast<uint32_t>((uint64_t{centreFrequency} + 50) / 100);
                const uint8_t bandwidth = body[4] >> 5;
                transponder.bandwidth = bandwidth <= 2 ? bandwidth : 3;
                transponder.constellation = body[5] >> 6;
                transponder.hierarchy = (body[5] >> 3) & 0x07;
                transponder.code_rate_hp = body[5] & 0x07;
                transponder.code_rate_lp = body[6] >> 5;
                transponder.guard_interval = (body[6] >> 3) & 0x03;
                transponder.transmission_mode = (body[6] >> 1) & 0x03;
                transponder.other_frequency_flag = body[6] & 0x01;
                AddTransponder(transponder);
            }
        });
    }
}

} // namespace telvana::strevan
