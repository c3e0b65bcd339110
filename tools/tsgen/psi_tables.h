#pragma once
// Private sections of the MPEG-2 systems layer: CRC-32/MPEG-2, the long
// section frame (table_id ... last_section_number, body, CRC), descriptors and
// the two program-specific tables every service needs, PAT and PMT.
//
// Builders return complete sections as bytes, ready for the packetizer. They
// never split a table: callers that can exceed one section split their loops
// themselves (see si_tables.h, eit_schedule.h).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tsgen {

using Bytes = std::vector<uint8_t>;

// CRC-32/MPEG-2: polynomial 0x04C11DB7, initial value 0xFFFFFFFF, no
// reflection, no final xor. A section followed by its CRC checks to zero.
uint32_t crc32Mpeg2(std::span<const uint8_t> data);

// Largest section_length allowed for PSI (PAT, PMT, NIT, SDT) and for EIT.
inline constexpr size_t kMaxPsiSectionLength = 1021;
inline constexpr size_t kMaxEitSectionLength = 4093;

struct LongSectionHeader {
    uint8_t tableId = 0;
    uint16_t tableIdExtension = 0;
    uint8_t version = 0;          // 5 bits, taken modulo 32
    uint8_t sectionNumber = 0;
    uint8_t lastSectionNumber = 0;
    bool privateIndicator = false; // set for DVB SI tables, clear for PAT/PMT
};

// Frames `body` (everything after last_section_number) into a section with
// section_syntax_indicator set, current_next_indicator set and a CRC-32.
Bytes makeLongSection(const LongSectionHeader& header, std::span<const uint8_t> body);

// Section without syntax (TDT): table_id, length, body; no CRC.
Bytes makeShortSection(uint8_t tableId, std::span<const uint8_t> body);

// Appends descriptor (tag, length, payload). Payloads above 255 bytes are a
// programming error and throw std::length_error.
void appendDescriptor(Bytes& out, uint8_t tag, std::span<const uint8_t> payload);
void appendDescriptor(Bytes& out, uint8_t tag, std::string_view payload);
void appendU16(Bytes& out, uint16_t value);
void appendU32(Bytes& out, uint32_t value);

struct PatEntry {
    uint16_t programNumber; // 0 names the network PID
    uint16_t pid;
};
Bytes makePat(uint16_t transportStreamId, uint8_t version, std::span<const PatEntry> programs);

struct PmtStream {
    uint8_t streamType;
    uint16_t pid;
    Bytes descriptors; // complete descriptors, concatenated
};
Bytes makePmt(uint16_t programNumber, uint8_t version, uint16_t pcrPid,
              std::span<const uint8_t> programDescriptors, std::span<const PmtStream> streams);

// ISO 639 language descriptor body for one language with audio_type 0.
Bytes iso639Descriptor(std::string_view language);

} // namespace tsgen
