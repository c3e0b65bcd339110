#include "tools/tsgen/psi_tables.h"

#include <array>
#include <stdexcept>

namespace tsgen {

namespace {

constexpr std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        table[i] = crc;
    }
    return table;
}

constexpr auto kCrcTable = makeCrcTable();

} // namespace

uint32_t crc32Mpeg2(std::span<const uint8_t> data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : data)
        crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ byte) & 0xFF];
    return crc;
}

void appendU16(Bytes& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void appendU32(Bytes& out, uint32_t value) {
    appendU16(out, static_cast<uint16_t>(value >> 16));
    appendU16(out, static_cast<uint16_t>(value));
}

void appendDescriptor(Bytes& out, uint8_t tag, std::span<const uint8_t> payload) {
    if (payload.size() > 255)
        throw std::length_error("descriptor payload longer than 255 bytes");
    out.push_back(tag);
    out.push_back(static_cast<uint8_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}

void appendDescriptor(Bytes& out, uint8_t tag, std::string_view payload) {
    appendDescriptor(out, tag,
                     std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
}

Bytes makeLongSection(const LongSectionHeader& header, std::span<const uint8_t> body) {
    const size_t sectionLength = 5 + body.size() + 4;
    const size_t limit = (header.tableId >= 0x4E && header.tableId <= 0x6F) ? kMaxEitSectionLength
                                                                             : kMaxPsiSectionLength;
    if (sectionLength > limit)
        throw std::length_error("section body too long");
    Bytes section;
    section.reserve(3 + sectionLength);
    section.push_back(header.tableId);
    section.push_back(static_cast<uint8_t>(0x80 | (header.privateIndicator ? 0x40 : 0x00) | 0x30 |
                                           (sectionLength >> 8)));
    section.push_back(static_cast<uint8_t>(sectionLength));
    appendU16(section, header.tableIdExtension);
    section.push_back(static_cast<uint8_t>(0xC0 | ((header.version & 0x1F) << 1) | 0x01));
    section.push_back(header.sectionNumber);
    section.push_back(header.lastSectionNumber);
    section.insert(section.end(), body.begin(), body.end());
    appendU32(section, crc32Mpeg2(section));
    return section;
}

Bytes makeShortSection(uint8_t tableId, std::span<const uint8_t> body) {
    Bytes section;
    section.push_back(tableId);
    // section_syntax_indicator 0, reserved bits set
    section.push_back(static_cast<uint8_t>(0x70 | (body.size() >> 8)));
    section.push_back(static_cast<uint8_t>(body.size()));
    section.insert(section.end(), body.begin(), body.end());
    return section;
}

Bytes makePat(uint16_t transportStreamId, uint8_t version, std::span<const PatEntry> programs) {
    Bytes body;
    for (const PatEntry& entry : programs) {
        appendU16(body, entry.programNumber);
        appendU16(body, static_cast<uint16_t>(0xE000 | entry.pid));
    }
    return makeLongSection({.tableId = 0x00, .tableIdExtension = transportStreamId, .version = version},
                           body);
}

Bytes makePmt(uint16_t programNumber, uint8_t version, uint16_t pcrPid,
              std::span<const uint8_t> programDescriptors, std::span<const PmtStream> streams) {
    Bytes body;
    appendU16(body, static_cast<uint16_t>(0xE000 | pcrPid));
    appendU16(body, static_cast<uint16_t>(0xF000 | programDescriptors.size()));
    body.insert(body.end(), programDescriptors.begin(), programDescriptors.end());
    for (const PmtStream& stream : streams) {
        body.push_back(stream.streamType);
        appendU16(body, static_cast<uint16_t>(0xE000 | stream.pid));
        appendU16(body, static_cast<uint16_t>(0xF000 | stream.descriptors.size()));
        body.insert(body.end(), stream.descriptors.begin(), stream.descriptors.end());
    }
    return makeLongSection({.tableId = 0x02, .tableIdExtension = programNumber, .version = version},
                           body);
}

Bytes iso639Descriptor(std::string_view language) {
    Bytes payload(language.begin(), language.end());
    payload.resize(3, ' ');
    payload.push_back(0x00); // audio_type: undefined (ordinary audio)
    Bytes descriptor;
    appendDescriptor(descriptor, 0x0A, payload);
    return descriptor;
}

} // namespace tsgen
