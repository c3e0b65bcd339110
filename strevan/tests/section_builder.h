/*
 * Builds PSI/SI tables and turns them into transport packets for the parser tests. Each table
 * builder (PAT, PMT, SDT, NIT, EIT) writes its body with Put16, Append and Descriptor and passes
 * it to LongSection, which adds the long-form header, section_length and CRC. Packetize then lays
 * the finished sections back to back into the packets of one PID, sets the pointer_fields and
 * advances a continuity counter that the caller keeps between calls.
 */
#pragma once
// Test fixture: builds PSI/SI sections byte by byte (with its own CRC-32, so
// the library's CRC is not judged by itself) and cuts them into 188-byte
// transport packets.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace telvana::strevan::testing {

using Bytes = std::vector<uint8_t>;
using Packet = std::array<uint8_t, 188>;

// CRC-32/MPEG-2, bit by bit.
inline uint32_t Crc32Mpeg2(const uint8_t* data, size_t size) {
    // CRC-32/MPEG-2: starts at all ones, MSB first, polynomial 0x04C11DB7, no reflection and no
    // final XOR.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        // Each byte goes into the top eight bits, and eight shifts follow.
        crc ^= uint32_t{data[i]} << 24;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : (crc << 1);
    }
    return crc;
}

// Big-endian. Bits above 16 are dropped, so callers OR reserved bits into the top of 16-bit
// fields.
inline void Put16(Bytes& out, unsigned value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

inline void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

inline Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes Descriptor(uint8_t tag, const Bytes& body) {
    // The length byte is body.size() cut to eight bits, so a body must stay at 255 bytes or fewer.
    Bytes d{tag, static_cast<uint8_t>(body.size())};
    Append(d, body);
    return d;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) Append(out, part);
    return out;
}

// The fields that differ between long-form sections. extension is the table-id extension (tsid,
// program or service number).
struct SectionHeader {
    uint8_t tableId = 0;
    uint16_t extension = 0;
    uint8_t version = 0;
    uint8_t sectionNumber = 0;
    uint8_t lastSectionNumber = 0;
    bool currentNext = true;
};

// A long-form section: header, `body` after byte 7, CRC_32.
inline Bytes LongSection(const SectionHeader& h, const Bytes& body) {
    // section_length counts the 5 bytes after the length field, the body and the 4-byte CRC. For a
    // one-program PAT: 5 + 4 + 4 = 13.
    const size_t sectionLength = 5 + body.size() + 4;
    // 0xB0 sets section_syntax_indicator and the reserved bits. The low nibble holds the top four
    // of the 12 length bits, so 13 gives 0xB0, 0x0D.
    Bytes s{h.tableId, static_cast<uint8_t>(0xB0 | ((sectionLength >> 8) & 0x0F)),
            static_cast<uint8_t>(sectionLength)};
    Put16(s, h.extension);
    // 0xC0 gives the reserved bits. version_number uses five bits, so versions above 31 wrap, and
    // current_next_indicator is bit 0.
    s.push_back(static_cast<uint8_t>(0xC0 | (h.version & 0x1F) << 1 | (h.currentNext ? 1 : 0)));
    s.push_back(h.sectionNumber);
    s.push_back(h.lastSectionNumber);
    Append(s, body);
    // The CRC covers every byte from table_id to the end of the body and is appended big-endian.
    const uint32_t crc = Crc32Mpeg2(s.data(), s.size());
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<uint8_t>(crc >> shift));
    return s;
}

// Recomputes the CRC after a test has changed bytes on purpose.
inline void Reseal(Bytes& section) {
    // Expects the section to end in four CRC bytes already. Only those four are overwritten, and
    // everything before them is hashed.
    const uint32_t crc = Crc32Mpeg2(section.data(), section.size() - 4);
    for (int i = 0; i < 4; ++i) section[section.size() - 4 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
}

struct Program {
    uint16_t number;
    uint16_t pid;
};

inline Bytes PatSection(uint16_t tsid, std::initializer_list<Program> programs, uint8_t version = 0,
                        uint8_t sectionNumber = 0, uint8_t lastSectionNumber = 0) {
    Bytes body;
    for (const Program& p : programs) {
        Put16(body, p.number);
        // 0xE000 sets the three reserved bits above the 13-bit PMT PID. Each program takes four
        // bytes.
        Put16(body, 0xE000 | p.pid);
    }
    return LongSection({0x00, tsid, version, sectionNumber, lastSectionNumber}, body);
}

struct Stream {
    uint8_t type;
    uint16_t pid;
    Bytes descriptors;
};

inline Bytes PmtSection(uint16_t program, uint16_t pcrPid, const std::vector<Stream>& streams,
                        uint8_t version = 0, const Bytes& programInfo = {}) {
    Bytes body;
    // PCR PID with reserved bits, then program_info_length in the low 12 bits.
    Put16(body, 0xE000 | pcrPid);
    Put16(body, 0xF000 | programInfo.size());
    Append(body, programInfo);
    for (const Stream& s : streams) {
        body.push_back(s.type);
        Put16(body, 0xE000 | s.pid);
        // Each stream takes 5 bytes plus its ES descriptors: type, PID and a 12-bit
        // ES_info_length.
        Put16(body, 0xF000 | s.descriptors.size());
        Append(body, s.descriptors);
    }
    // Always one section, number 0 of 0.
    return LongSection({0x02, program, version, 0, 0}, body);
}

// Three language letters followed by one zero byte. The string must have exactly three chars,
// because the length byte is taken from the body.
inline Bytes Iso639(const std::string& language) { return Descriptor(0x0A, Concat({Text(language), {0x00}})); }
inline Bytes TeletextDescriptor() { return Descriptor(0x56, {'i', 't', 'a', 0x09, 0x00}); }
inline Bytes SubtitlingDescriptor(std::initializer_list<std::string> languages) {
    Bytes body;
    // Each entry is 8 bytes: the three language letters and five fixed bytes.
    for (const std::string& language : languages) Append(body, Concat({Text(language), {0x10, 0, 1, 0, 1}}));
    return Descriptor(0x59, body);
}
inline Bytes Ac3Descriptor() { return Descriptor(0x6A, {0x00}); }

// The defaults match an SDT entry that is running, not scrambled and announces both EIT kinds,
// with a service_descriptor.
struct SdtService {
    uint16_t id;
    uint8_t type;
    std::string provider;
    std::string name;
    uint8_t running = 4;
    bool freeCa = false;
    bool schedule = true;
    bool presentFollowing = true;
    bool withServiceDescriptor = true;
};

inline Bytes ServiceDescriptor(uint8_t type, const std::string& provider, const std::string& name) {
    // Service descriptor (tag 0x48): service type, provider length and text, name length and text.
    // The body is 3 bytes longer than both names together and must fit in 255.
    return Descriptor(0x48, Concat({{type, static_cast<uint8_t>(provider.size())}, Text(provider),
                                    {static_cast<uint8_t>(name.size())}, Text(name)}));
}

inline Bytes SdtSection(uint16_t tsid, uint16_t onid, const std::vector<SdtService>& services,
                        uint8_t version = 0, uint8_t sectionNumber = 0, uint8_t lastSectionNumber = 0) {
    Bytes body;
    Put16(body, onid);
    // The reserved byte after original_network_id.
    body.push_back(0xFF);
    for (const SdtService& s : services) {
        Put16(body, s.id);
        // 0xFC sets the reserved bits. Bit 1 is EIT_schedule_flag and bit 0
        // EIT_present_following_flag.
        body.push_back(static_cast<uint8_t>(0xFC | (s.schedule ? 2 : 0) | (s.presentFollowing ? 1 : 0)));
        const Bytes descriptors = s.withServiceDescriptor ? ServiceDescriptor(s.type, s.provider, s.name) : Bytes{};
        // running_status in the top three bits, free_CA_mode in bit 12 and descriptors_loop_length
        // in the low 12 bits. An entry with no descriptor has a zero-length loop.
        Put16(body, (s.running & 7) << 13 | (s.freeCa ? 0x1000 : 0) | descriptors.size());
        Append(body, descriptors);
    }
    return LongSection({0x42, tsid, version, sectionNumber, lastSectionNumber}, body);
}

struct NitStream {
    uint16_t tsid;
    uint16_t onid;
    Bytes descriptors;
};

inline Bytes NitSection(uint16_t networkId, const Bytes& networkDescriptors, const std::vector<NitStream>& streams,
                        uint8_t version = 0, uint8_t sectionNumber = 0, uint8_t lastSectionNumber = 0) {
    Bytes body;
    // Network descriptors come first, each loop behind its own 12-bit length with reserved bits.
    Put16(body, 0xF000 | networkDescriptors.size());
    Append(body, networkDescriptors);
    Bytes loop;
    for (const NitStream& s : streams) {
        Put16(loop, s.tsid);
        Put16(loop, s.onid);
        Put16(loop, 0xF000 | s.descriptors.size());
        Append(loop, s.descriptors);
    }
    // transport_stream_loop_length covers every entry. This is why the loop is built apart first.
    Put16(body, 0xF000 | loop.size());
    Append(body, loop);
    return LongSection({0x40, networkId, version, sectionNumber, lastSectionNumber}, body);
}

// An EIT section with one event of `descriptorBytes` zero-filled descriptor
// payload (as one descriptor of tag 0x4D when non-empty).
inline Bytes EitSection(uint8_t tableId, uint16_t serviceId, uint8_t sectionNumber = 0, size_t descriptorBytes = 0) {
    Bytes body;
    Put16(body, 0x0001); // transport_stream_id
    Put16(body, 0x0002); // original_network_id
    // With last_table_id set to tableId, each section is its own segment.
    body.push_back(0);   // segment_last_section_number
    body.push_back(tableId);
    Put16(body, 0x1234); // event_id
    for (uint8_t b : {0xE8, 0x3F, 0x12, 0x30, 0x00, 0x01, 0x30, 0x00}) body.push_back(b);
    Bytes descriptors;
    // One descriptor of tag 0x4D holding descriptorBytes zero bytes, so a large value yields a
    // long section. The value must stay at 255 or less, because Descriptor writes a one-byte
    // length.
    if (descriptorBytes > 0) descriptors = Descriptor(0x4D, Bytes(descriptorBytes, 0));
    // descriptors_loop_length in the low 12 bits.
    Put16(body, 0x8000 | descriptors.size());
    Append(body, descriptors);
    // Section number and last section number are both sectionNumber, so each section passes as
    // complete.
    return LongSection({tableId, serviceId, 0, sectionNumber, sectionNumber}, body);
}

// Packets of one PID carrying `sections` back to back; a packet in which a
// section starts has payload_unit_start_indicator and a pointer_field. The
// last packet is filled with 0xFF.
inline std::vector<Packet> Packetize(uint16_t pid, const std::vector<Bytes>& sections, uint8_t& continuity) {
    // Sections are joined into one byte run, and `starts` keeps the offset of each section start.
    Bytes stream;
    std::vector<size_t> starts;
    for (const Bytes& s : sections) {
        starts.push_back(stream.size());
        Append(stream, s);
    }
    std::vector<Packet> packets;
    size_t pos = 0;
    size_t nextStart = 0;
    // An empty section list yields no packets.
    while (pos < stream.size()) {
        Packet p;
        p.fill(0xFF);
        p[0] = 0x47;
        // The 13-bit PID goes into bytes 1 and 2, with the transport bits cleared.
        p[1] = static_cast<uint8_t>(pid >> 8 & 0x1F);
        p[2] = static_cast<uint8_t>(pid);
        // 0x10 means payload only, with no adaptation field. The counter goes up by one per packet
        // and stays with the caller between calls.
        p[3] = static_cast<uint8_t>(0x10 | (continuity++ & 0x0F));
        while (nextStart < starts.size() && starts[nextStart] < pos) ++nextStart;
        size_t out = 4;
        // With a pointer_field, 183 payload bytes are left, so only a start within those gets
        // PUSI. The pointer gives its offset, and later sections in the same packet follow with no
        // pointer.
        if (nextStart < starts.size() && starts[nextStart] < pos + 183) {
            p[1] |= 0x40;
            p[out++] = static_cast<uint8_t>(starts[nextStart] - pos);
        }
        size_t end = stream.size();
        // A section may start only where a pointer_field can point: one that
        // would begin in the last byte of a packet without one waits for
        // the next packet.
        if (!(p[1] & 0x40) && nextStart < starts.size() && starts[nextStart] < pos + 184) end = starts[nextStart];
        // Space left is 184 or 183 bytes, depending on the pointer. In the last packet, everything
        // after the data stays 0xFF.
        const size_t take = std::min(end - pos, size_t{188} - out);
        std::copy(stream.begin() + static_cast<long>(pos), stream.begin() + static_cast<long>(pos + take),
                  p.begin() + static_cast<long>(out));
        pos += take;
        packets.push_back(p);
    }
    return packets;
}

inline std::vector<Packet> Packetize(uint16_t pid, const Bytes& section, uint8_t& continuity) {
    return Packetize(pid, std::vector<Bytes>{section}, continuity);
}

} // namespace telvana::strevan::testing
