#pragma once
// Builds PSI sections and carries them in 188-byte packets, for the tests.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace epgorn::test {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

inline uint8_t toBcd(uint32_t value) { return static_cast<uint8_t>(value / 10 << 4 | value % 10); }

// A long-form section: header through last_section_number, `body`, and a
// CRC_32 place (never checked by the store).
inline Bytes section(uint8_t tableId, uint32_t extension, uint8_t version, uint8_t number, uint8_t last,
                     const Bytes& body) {
    Bytes out{tableId, 0, 0};
    put16(out, extension);
    out.push_back(static_cast<uint8_t>(0xC1 | version << 1));
    out.push_back(number);
    out.push_back(last);
    out.insert(out.end(), body.begin(), body.end());
    const size_t length = out.size() - 3 + 4;
    out[1] = static_cast<uint8_t>(0xB0 | length >> 8);
    out[2] = static_cast<uint8_t>(length);
    out.insert(out.end(), {0, 0, 0, 0});
    return out;
}

inline Bytes shortEvent(const std::string& name, const std::string& text) {
    Bytes out{0x4D, static_cast<uint8_t>(5 + name.size() + text.size()), 'e', 'n', 'g',
              static_cast<uint8_t>(name.size())};
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(static_cast<uint8_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

inline Bytes event(uint16_t id, uint16_t mjd, uint32_t startSeconds, uint32_t durationSeconds,
                   const Bytes& descriptors) {
    Bytes out;
    put16(out, id);
    put16(out, mjd);
    for (uint32_t v : {startSeconds, durationSeconds}) {
        out.push_back(toBcd(v / 3600));
        out.push_back(toBcd(v / 60 % 60));
        out.push_back(toBcd(v % 60));
    }
    out.push_back(static_cast<uint8_t>(0x40 | descriptors.size() >> 8)); // running_status 2
    out.push_back(static_cast<uint8_t>(descriptors.size()));
    out.insert(out.end(), descriptors.begin(), descriptors.end());
    return out;
}

struct EitIds {
    uint16_t serviceId = 0x101, transportStreamId = 0x401, originalNetworkId = 0x3001;
};

inline Bytes eitSection(uint8_t tableId, const EitIds& ids, uint8_t version, uint8_t number, uint8_t last,
                        const std::vector<Bytes>& events) {
    Bytes body;
    put16(body, ids.transportStreamId);
    put16(body, ids.originalNetworkId);
    body.push_back(last); // segment_last_section_number
    body.push_back(tableId);
    for (const auto& e : events) body.insert(body.end(), e.begin(), e.end());
    return section(tableId, ids.serviceId, version, number, last, body);
}

// Packets of one PID carrying `payload` (sections back to back) from a
// payload_unit_start; the last packet is filled with stuffing. `counter`
// carries on between calls.
inline std::vector<Bytes> packetize(uint16_t pid, const Bytes& payload, uint8_t& counter) {
    std::vector<Bytes> packets;
    size_t at = 0;
    bool first = true;
    while (at < payload.size() || first) {
        Bytes p(188, 0xFF);
        p[0] = 0x47;
        p[1] = static_cast<uint8_t>((first ? 0x40 : 0) | pid >> 8);
        p[2] = static_cast<uint8_t>(pid);
        p[3] = static_cast<uint8_t>(0x10 | (counter++ & 0x0F));
        size_t pos = 4;
        if (first) p[pos++] = 0; // pointer_field
        const size_t count = std::min(payload.size() - at, 188 - pos);
        std::copy(payload.begin() + at, payload.begin() + at + count, p.begin() + pos);
        at += count;
        first = false;
        packets.push_back(p);
    }
    return packets;
}

} // namespace epgorn::test
