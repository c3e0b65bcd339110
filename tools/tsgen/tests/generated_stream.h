#pragma once
// Test support: runs the built tsgen program into a temporary folder and
// reads what it wrote through independent decoders (libdvbpsi for tables,
// ffmpeg/ffprobe in the integration tests). The raw-packet walk below only
// reads header fields the way the transport-stream standard lays them out.
// libdvbpsi's headers rely on the fixed-width types being declared first.
#include <sys/types.h>
#include <sys/wait.h>

#include <cstddef>
#include <cstdint>

#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/demux.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/eit.h>
#include <dvbpsi/nit.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/pmt.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/sdt.h>
#include <dvbpsi/tot.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include "testsupport/test_support.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tsgen::check {

namespace fs = std::filesystem;

inline fs::path tsgenProgram() { return fs::path(TELVANA_BINARY_DIR) / "bin" / "tsgen"; }

inline std::string shellOutput(const std::string& command, int* exitCode = nullptr) {
    auto result = telvana::testsupport::runCommand(command);
    if (exitCode)
        *exitCode = result.exitCode;
    return result.output;
}

// Runs tsgen with `arguments`; returns its exit code, its messages in `log`.
inline int runTsgen(const std::string& arguments, std::string* log = nullptr) {
    int code = -1;
    std::string output = shellOutput(tsgenProgram().string() + " " + arguments + " 2>&1", &code);
    if (log)
        *log = std::move(output);
    return code;
}

inline std::vector<uint8_t> readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

class TempFolder {
public:
    explicit TempFolder(const std::string& name)
        : path_(fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// --- raw packet walk -------------------------------------------------------

struct RawPacket {
    size_t offset;
    const uint8_t* bytes;
    uint16_t pid() const { return static_cast<uint16_t>(((bytes[1] & 0x1F) << 8) | bytes[2]); }
    bool errorIndicator() const { return bytes[1] & 0x80; }
    bool hasPayload() const { return bytes[3] & 0x10; }
    bool hasAdaptation() const { return bytes[3] & 0x20; }
    uint8_t counter() const { return bytes[3] & 0x0F; }
    std::optional<uint64_t> pcr() const {
        if (!hasAdaptation() || bytes[4] < 7 || !(bytes[5] & 0x10))
            return std::nullopt;
        const uint8_t* p = bytes + 6;
        const uint64_t base = (uint64_t{p[0]} << 25) | (uint64_t{p[1]} << 17) | (uint64_t{p[2]} << 9) |
                              (uint64_t{p[3]} << 1) | (p[4] >> 7);
        return base * 300 + (((p[4] & 1) << 8) | p[5]);
    }
};

// Packets found by sync: in sync, a packet starts wherever the previous one
// ended with a 0x47; out of sync, a 0x47 counts only when another follows 188
// bytes later. Bytes between packets are counted as stray.
struct PacketWalk {
    std::vector<RawPacket> packets;
    size_t strayBytes = 0;
};

inline PacketWalk walkPackets(const std::vector<uint8_t>& data) {
    PacketWalk walk;
    size_t i = 0;
    bool inSync = false;
    while (i + 188 <= data.size()) {
        const bool confirmed = i + 188 == data.size() || (i + 188 < data.size() && data[i + 188] == 0x47);
        if (data[i] == 0x47 && (inSync || confirmed)) {
            walk.packets.push_back({i, data.data() + i});
            i += 188;
            inSync = true;
        } else {
            ++walk.strayBytes;
            ++i;
            inSync = false;
        }
    }
    walk.strayBytes += data.size() - i;
    return walk;
}

// --- tables through libdvbpsi ----------------------------------------------

struct Descriptor {
    uint8_t tag;
    std::vector<uint8_t> data;
};
inline std::vector<Descriptor> copyDescriptors(const dvbpsi_descriptor_t* d) {
    std::vector<Descriptor> out;
    for (; d; d = d->p_next)
        out.push_back({d->i_tag, std::vector<uint8_t>(d->p_data, d->p_data + d->i_length)});
    return out;
}

struct PatInfo {
    uint16_t transportStreamId;
    uint8_t version;
    std::map<uint16_t, uint16_t> programs; // program_number -> PID
};
struct PmtEs {
    uint8_t type;
    uint16_t pid;
    std::vector<Descriptor> descriptors;
};
struct PmtInfo {
    uint16_t programNumber;
    uint8_t version;
    uint16_t pcrPid;
    std::vector<Descriptor> descriptors;
    std::vector<PmtEs> streams;
};
struct SdtService {
    uint16_t serviceId;
    bool eitSchedule, eitPresent, freeCa;
    uint8_t runningStatus;
    std::vector<Descriptor> descriptors;
};
struct SdtInfo {
    uint16_t transportStreamId, originalNetworkId;
    uint8_t version;
    std::vector<SdtService> services;
};
struct NitTs {
    uint16_t transportStreamId, originalNetworkId;
    std::vector<Descriptor> descriptors;
};
struct NitInfo {
    uint16_t networkId;
    std::vector<Descriptor> descriptors;
    std::vector<NitTs> transportStreams;
};
struct EitEvent {
    uint16_t eventId;
    uint64_t startTime;
    uint32_t duration;
    uint8_t runningStatus;
    std::vector<Descriptor> descriptors;
};
struct EitInfo {
    uint8_t tableId;
    uint16_t serviceId;
    uint8_t version;
    uint8_t lastTableId;
    std::vector<EitEvent> events;
};
struct TotInfo {
    uint8_t tableId;
    uint64_t utcTime;
    std::vector<Descriptor> descriptors;
};

// Every table libdvbpsi completes (with a good CRC) in a stream.
struct DecodedTables {
    std::vector<PatInfo> pats;
    std::vector<PmtInfo> pmts;
    std::vector<SdtInfo> sdts;
    std::vector<NitInfo> nits;
    std::vector<EitInfo> eits;
    std::vector<TotInfo> tots;
    std::vector<std::string> errors; // libdvbpsi's error messages
};

namespace detail {

inline void onMessage(dvbpsi_t* handle, const dvbpsi_msg_level_t level, const char* message) {
    if (level == DVBPSI_MSG_ERROR && handle && handle->p_sys)
        static_cast<DecodedTables*>(handle->p_sys)->errors.emplace_back(message);
}

inline void onPat(void* data, dvbpsi_pat_t* pat) {
    PatInfo info{pat->i_ts_id, pat->i_version, {}};
    for (auto* p = pat->p_first_program; p; p = p->p_next)
        info.programs[p->i_number] = p->i_pid;
    static_cast<DecodedTables*>(data)->pats.push_back(info);
    dvbpsi_pat_delete(pat);
}

inline void onPmt(void* data, dvbpsi_pmt_t* pmt) {
    PmtInfo info{pmt->i_program_number, pmt->i_version, pmt->i_pcr_pid, copyDescriptors(pmt->p_first_descriptor), {}};
    for (auto* es = pmt->p_first_es; es; es = es->p_next)
        info.streams.push_back({es->i_type, es->i_pid, copyDescriptors(es->p_first_descriptor)});
    static_cast<DecodedTables*>(data)->pmts.push_back(info);
    dvbpsi_pmt_delete(pmt);
}

inline void onSdt(void* data, dvbpsi_sdt_t* sdt) {
    SdtInfo info{sdt->i_extension, sdt->i_network_id, sdt->i_version, {}};
    for (auto* s = sdt->p_first_service; s; s = s->p_next)
        info.services.push_back({s->i_service_id, s->b_eit_schedule, s->b_eit_present, s->b_free_ca,
                                 s->i_running_status, copyDescriptors(s->p_first_descriptor)});
    static_cast<DecodedTables*>(data)->sdts.push_back(info);
    dvbpsi_sdt_delete(sdt);
}

inline void onNit(void* data, dvbpsi_nit_t* nit) {
    NitInfo info{nit->i_network_id, copyDescriptors(nit->p_first_descriptor), {}};
    for (auto* ts = nit->p_first_ts; ts; ts = ts->p_next)
        info.transportStreams.push_back({ts->i_ts_id, ts->i_orig_network_id, copyDescriptors(ts->p_first_descriptor)});
    static_cast<DecodedTables*>(data)->nits.push_back(info);
    dvbpsi_nit_delete(nit);
}

inline void onEit(void* data, dvbpsi_eit_t* eit) {
    EitInfo info{eit->i_table_id, eit->i_extension, eit->i_version, eit->i_last_table_id, {}};
    for (auto* e = eit->p_first_event; e; e = e->p_next)
        info.events.push_back(
            {e->i_event_id, e->i_start_time, e->i_duration, e->i_running_status, copyDescriptors(e->p_first_descriptor)});
    static_cast<DecodedTables*>(data)->eits.push_back(info);
    dvbpsi_eit_delete(eit);
}

inline void onTot(void* data, dvbpsi_tot_t* tot) {
    static_cast<DecodedTables*>(data)->tots.push_back(
        {tot->i_table_id, tot->i_utc_time, copyDescriptors(tot->p_first_descriptor)});
    dvbpsi_tot_delete(tot);
}

inline void onNewSubtable(dvbpsi_t* handle, uint8_t tableId, uint16_t extension, void* data) {
    if (tableId == 0x42)
        dvbpsi_sdt_attach(handle, tableId, extension, onSdt, data);
    else if (tableId == 0x40)
        dvbpsi_nit_attach(handle, tableId, extension, onNit, data);
    else if (tableId >= 0x4E && tableId <= 0x6F)
        dvbpsi_eit_attach(handle, tableId, extension, onEit, data);
    else if (tableId == 0x70 || tableId == 0x73)
        dvbpsi_tot_attach(handle, tableId, extension, onTot, data);
}

} // namespace detail

// Decodes PAT, the PMTs it names (several programs may share a PID), SDT,
// NIT, EIT and TDT/TOT from the packets of a file.
inline DecodedTables decodeTables(const std::vector<uint8_t>& data) {
    DecodedTables tables;
    struct Handle {
        dvbpsi_t* handle;
        enum { Pat, Pmt, Demux } kind;
    };
    std::multimap<uint16_t, Handle> handles;
    auto open = [&](uint16_t pid, decltype(Handle::kind) kind) {
        dvbpsi_t* handle = dvbpsi_new(detail::onMessage, DVBPSI_MSG_ERROR);
        handle->p_sys = &tables;
        handles.emplace(pid, Handle{handle, kind});
        return handle;
    };
    dvbpsi_pat_attach(open(0x0000, Handle::Pat), detail::onPat, &tables);
    for (uint16_t pid : {0x0010, 0x0011, 0x0012, 0x0014})
        dvbpsi_AttachDemux(open(pid, Handle::Demux), detail::onNewSubtable, &tables);

    std::map<uint16_t, bool> pmtProgramsAttached;
    const PacketWalk walk = walkPackets(data);
    for (const RawPacket& packet : walk.packets) {
        // PMT decoders are attached as soon as the first PAT names them.
        if (!tables.pats.empty())
            for (const auto& [program, pid] : tables.pats.front().programs)
                if (program != 0 && !pmtProgramsAttached[program]) {
                    dvbpsi_pmt_attach(open(pid, Handle::Pmt), program, detail::onPmt, &tables);
                    pmtProgramsAttached[program] = true;
                }
        auto [begin, end] = handles.equal_range(packet.pid());
        for (auto it = begin; it != end; ++it)
            dvbpsi_packet_push(it->second.handle, const_cast<uint8_t*>(packet.bytes));
    }
    for (auto& [pid, h] : handles) {
        if (h.kind == Handle::Pat)
            dvbpsi_pat_detach(h.handle);
        else if (h.kind == Handle::Pmt)
            dvbpsi_pmt_detach(h.handle);
        else
            dvbpsi_DetachDemux(h.handle);
        dvbpsi_delete(h.handle);
    }
    return tables;
}

inline std::string descriptorText(const std::vector<uint8_t>& bytes, size_t offset, size_t length) {
    return std::string(bytes.begin() + offset, bytes.begin() + offset + length);
}

} // namespace tsgen::check
