#pragma once
// Structure checks of the sections this library decodes. A section that
// passes its check may be walked by its decoder without further length tests:
// every loop and descriptor length has been compared with what was received.
#include "strevan/section_filter.h"

#include <cstdint>
#include <span>

namespace telvana::strevan::syntax {

inline uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint16_t Read12(const uint8_t* p) { return static_cast<uint16_t>((p[0] & 0x0F) << 8 | p[1]); }
inline uint16_t Read13(const uint8_t* p) { return static_cast<uint16_t>((p[0] & 0x1F) << 8 | p[1]); }

// section_length + 3 as announced by the first three bytes.
inline size_t AnnouncedSize(std::span<const uint8_t> header) { return size_t{3} + Read12(&header[1]); }

inline uint8_t VersionOf(std::span<const uint8_t> section) { return (section[5] >> 1) & 0x1F; }
inline uint8_t CurrentNextOf(std::span<const uint8_t> section) { return section[5] & 0x01; }
inline uint16_t TableIdExtensionOf(std::span<const uint8_t> section) { return Read16(&section[3]); }

inline constexpr uint8_t kEitFirstTableId = 0x4E;
inline constexpr uint8_t kEitLastTableId = 0x6F;

// A loop of descriptors (tag, length, body) that exactly fills `loop`.
bool DescriptorLoopFits(std::span<const uint8_t> loop);

// Long-form header, section_number <= last_section_number, and the table's
// own loops for the kind.
bool IsWellFormed(SectionKind kind, std::span<const uint8_t> section);

} // namespace telvana::strevan::syntax
