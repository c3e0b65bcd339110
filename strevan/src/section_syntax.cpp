#include "strevan/src/section_syntax.h"

namespace telvana::strevan::syntax {
namespace {

constexpr size_t kLongHeaderSize = 8;
constexpr size_t kCrcSize = 4;

bool PmtFits(std::span<const uint8_t> s) {
    const size_t end = s.size() - kCrcSize;
    if (end < 12) return false;
    const size_t programInfoLength = Read12(&s[10]);
    if (12 + programInfoLength > end) return false;
    if (!DescriptorLoopFits(s.subspan(12, programInfoLength))) return false;
    for (size_t pos = 12 + programInfoLength; pos < end;) {
        if (pos + 5 > end) return false;
        const size_t esInfoLength = Read12(&s[pos + 3]);
        if (pos + 5 + esInfoLength > end) return false;
        if (!DescriptorLoopFits(s.subspan(pos + 5, esInfoLength))) return false;
        pos += 5 + esInfoLength;
    }
    return true;
}

bool SdtFits(std::span<const uint8_t> s) {
    const size_t end = s.size() - kCrcSize;
    if (end < 11) return false;
    for (size_t pos = 11; pos < end;) {
        if (pos + 5 > end) return false;
        const size_t loopLength = Read12(&s[pos + 3]);
        if (pos + 5 + loopLength > end) return false;
        if (!DescriptorLoopFits(s.subspan(pos + 5, loopLength))) return false;
        pos += 5 + loopLength;
    }
    return true;
}

bool NitFits(std::span<const uint8_t> s) {
    const size_t end = s.size() - kCrcSize;
    if (end < 12) return false;
    const size_t networkLength = Read12(&s[8]);
    if (10 + networkLength + 2 > end) return false;
    if (!DescriptorLoopFits(s.subspan(10, networkLength))) return false;
    size_t pos = 10 + networkLength;
    const size_t streamLoopLength = Read12(&s[pos]);
    pos += 2;
    if (pos + streamLoopLength > end) return false;
    const size_t loopEnd = pos + streamLoopLength;
    while (pos < loopEnd) {
        if (pos + 6 > loopEnd) return false;
        const size_t descriptorsLength = Read12(&s[pos + 4]);
        if (pos + 6 + descriptorsLength > loopEnd) return false;
        if (!DescriptorLoopFits(s.subspan(pos + 6, descriptorsLength))) return false;
        pos += 6 + descriptorsLength;
    }
    return true;
}

bool EitFits(std::span<const uint8_t> s) {
    const uint8_t tableId = s[0];
    if (tableId < kEitFirstTableId || tableId > kEitLastTableId) return true; // not decoded here
    const size_t end = s.size() - kCrcSize;
    if (end < 14) return false;
    for (size_t pos = 14; pos < end;) {
        if (pos + 12 > end) return false;
        const size_t loopLength = Read12(&s[pos + 10]);
        if (pos + 12 + loopLength > end) return false;
        if (!DescriptorLoopFits(s.subspan(pos + 12, loopLength))) return false;
        pos += 12 + loopLength;
    }
    return true;
}

} // namespace

bool DescriptorLoopFits(std::span<const uint8_t> loop) {
    size_t pos = 0;
    while (pos < loop.size()) {
        if (pos + 2 > loop.size()) return false;
        pos += 2 + size_t{loop[pos + 1]};
    }
    return pos == loop.size();
}

bool IsWellFormed(SectionKind kind, std::span<const uint8_t> s) {
    if (s.size() < kLongHeaderSize + kCrcSize) return false;
    if ((s[1] & 0x80) == 0) return false; // every table decoded here has the long form
    if (AnnouncedSize(s) != s.size()) return false;
    if (s[6] > s[7]) return false; // section_number beyond last_section_number
    switch (kind) {
    case SectionKind::Pat: return (s.size() - kLongHeaderSize - kCrcSize) % 4 == 0;
    case SectionKind::Pmt: return PmtFits(s);
    case SectionKind::Sdt: return SdtFits(s);
    case SectionKind::Nit: return NitFits(s);
    case SectionKind::Eit: return EitFits(s);
    }
    return false;
}

} // namespace telvana::strevan::syntax
