#pragma once
// Test fixtures for the stream source: a scriptable receiver device that
// logs what it is asked, transport packets with a PCR, and recordings as the
// file-input device reads them.
#include "strevan/stream_device.h"
#include "strevan/stream_source.h"
#include "section_builder.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace telvana::strevan::testing {

// A null packet (PID 0x1FFF) whose payload carries `serial` in bytes 4..7,
// so that a test can tell which packet of a recording arrived.
inline Packet NumberedPacket(uint16_t pid, uint32_t serial, uint8_t continuity) {
    Packet p;
    p.fill(0xAA);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>(pid >> 8 & 0x1F);
    p[2] = static_cast<uint8_t>(pid);
    p[3] = static_cast<uint8_t>(0x10 | (continuity & 0x0F));
    std::memcpy(&p[4], &serial, sizeof serial);
    return p;
}

// A packet with only an adaptation field carrying a PCR of `pcrMs` ms.
inline Packet PcrPacket(uint16_t pid, uint64_t pcrMs, uint8_t continuity) {
    Packet p;
    p.fill(0xFF);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>(pid >> 8 & 0x1F);
    p[2] = static_cast<uint8_t>(pid);
    p[3] = static_cast<uint8_t>(0x20 | (continuity & 0x0F));
    p[4] = 183;  // adaptation_field_length
    p[5] = 0x10; // PCR_flag
    const uint64_t base = (pcrMs * 90) & ((uint64_t{1} << 33) - 1);
    p[6] = static_cast<uint8_t>(base >> 25);
    p[7] = static_cast<uint8_t>(base >> 17);
    p[8] = static_cast<uint8_t>(base >> 9);
    p[9] = static_cast<uint8_t>(base >> 1);
    p[10] = static_cast<uint8_t>((base & 1) << 7 | 0x7E);
    p[11] = 0;
    return p;
}

inline void AppendPacket(Bytes& out, const Packet& p) { out.insert(out.end(), p.begin(), p.end()); }

inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A receiver that locks on a chosen set of frequencies and, when started,
// delivers `startBuffer` at once on the calling thread (standing in for its
// data thread). Every call is logged as text.
class FakeDevice : public CStreamDevice {
public:
    FakeDevice(int kind, char letter) : kind_(kind) {
        entry_.present = 1;
        entry_.kind = kind;
        entry_.tuner_letter = letter;
        std::snprintf(entry_.name, sizeof entry_.name, "Fake %c receiver", letter);
        std::snprintf(entry_.device_path, sizeof entry_.device_path, "fake-%d", kind);
    }

    std::vector<std::string> log;
    std::set<uint32_t> lockingFrequencies; // kHz (terrestrial) or IF kHz (satellite)
    Bytes startBuffer;
    bool pidFilterResult = true;
    uint16_t statusBits = kFrontendHasLock;
    int frontendCalls = 0;
    int starts = 0;
    dvb_frontend_parameters lastParameters{};

    int EnumerateDevices() override { return 1; }
    int GetDeviceList(_NXSS_DEVICE_TRANSPORT_INFO** entries, int* count) override {
        *entries = &entry_;
        *count = 1;
        return 1;
    }
    int OpenByPath(const char*) override { return open_ = 1; }
    int OpenByName(const char*) override { return open_ = 1; }
    int Close() override {
        open_ = 0;
        return 1;
    }
    int SetFrontend(const dvb_frontend_parameters* parameters) override {
        ++frontendCalls;
        lastParameters = *parameters;
        const uint32_t khz = entry_.tuner_letter == 'T' ? parameters->frequency / 1000 : parameters->frequency;
        locked_ = lockingFrequencies.count(khz) != 0;
        log.push_back("frontend " + std::to_string(khz));
        return 1;
    }
    int GetTunerParameter(dvb_frontend_parameters* parameters) override {
        *parameters = lastParameters;
        return 1;
    }
    int GetTunerStatus(uint16_t* status) override {
        *status = locked_ ? statusBits : 0;
        return locked_ ? 1 : 0;
    }
    int Start() override {
        ++starts;
        log.push_back("start");
        if (!startBuffer.empty()) DeliverData(startBuffer.data(), startBuffer.size());
        return open_;
    }
    int Stop() override {
        log.push_back("stop");
        return 1;
    }
    int SetPidFilter(const _PID_LIST*) override {
        log.push_back("pids");
        return pidFilterResult ? 1 : 0;
    }
    int SetPolarisation(int horizontal) override {
        log.push_back("polarisation " + std::to_string(horizontal));
        return 1;
    }
    int SetLowBand(int lowBand) override {
        log.push_back("lowband " + std::to_string(lowBand));
        return 1;
    }
    int SetPosition(int positionB) override {
        log.push_back("position " + std::to_string(positionB));
        return 1;
    }
    int SendDiseqc(const DISEQC_MESSAGE* message) override {
        char text[64];
        std::snprintf(text, sizeof text, "diseqc %02X %02X %02X %02X /%d", message->bytes[0], message->bytes[1],
                      message->bytes[2], message->bytes[3], message->length);
        log.push_back(text);
        return 1;
    }

    size_t Count(const std::string& what) const {
        size_t n = 0;
        for (const std::string& line : log) n += line == what;
        return n;
    }

private:
    int kind_;
    int open_ = 0;
    bool locked_ = false;
    _NXSS_DEVICE_TRANSPORT_INFO entry_{};
};

// Records every state code the stream source sends.
struct StateRecorder {
    std::vector<int> codes;
    std::vector<int> packetCounts;
    static void OnState(int code, void* context) { static_cast<StateRecorder*>(context)->codes.push_back(code); }
    static void OnPackets(unsigned char*, int count, int size, void* context) {
        if (size == 188) static_cast<StateRecorder*>(context)->packetCounts.push_back(count);
    }
    void Attach(CNxStreamSource& source) { source.RegisterCallbacks(this, &OnState, &OnPackets); }
};

inline TRANSPONDER_DESCR TerrestrialTransponder(uint32_t khz, uint16_t tsid = 0x0401, uint16_t onid = 0x3001) {
    TRANSPONDER_DESCR t = CServiceDatabase::EmptyTransponder();
    t.tuner_letter = 'T';
    t.satellite_index = 0;
    t.frequency = khz;
    t.transport_stream_id = tsid;
    t.original_network_id = onid;
    t.bandwidth = 0;
    return t;
}

inline SERVICE_DESCR ServiceOn(const TRANSPONDER_DESCR& t, uint16_t serviceId, const char* name) {
    SERVICE_DESCR s = CServiceDatabase::EmptyService();
    s.original_network_id = t.original_network_id;
    s.transport_stream_id = t.transport_stream_id;
    s.service_id = serviceId;
    s.service_name[0] = static_cast<uint8_t>(std::strlen(name));
    std::memcpy(s.service_name + 1, name, std::strlen(name));
    s.frequency = t.frequency;
    s.satellite_index = t.satellite_index;
    s.service_type = 1;
    return s;
}

} // namespace telvana::strevan::testing
