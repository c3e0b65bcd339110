/*
 * Pure decoders that turn each receiver kind's hardware report into one raw byte: a key code,
 * kRawRepeat or kRawNothing. necValueFromScancode rewrites an rc-core NEC scan code into the USB
 * receiver's value layout, so the address checks use the same 16-bit address field. Several
 * decoders drop any command byte at or above kRawRepeat, because those byte values already mean
 * repeat or nothing.
 */
#include "rekon/sources/key_decoders.h"

#include <bit>

namespace rekon {

uint8_t decodeUsbDvbTValue(uint32_t value, int& remoteType) {
    // These are checked before the address switch, because 0xFFFF00FF carries no known address and
    // would otherwise come out as nothing rather than as a repeat.
    if (value == 0x0000FF00 || value == 0xFFFFFFFF) return kRawNothing;
    if (value == 0xFFFF00FF) return kRawRepeat;
    // Only the two known addresses write remoteType. Nothing, repeat and foreign addresses leave
    // the caller's value as it was.
    switch (value >> 16) {
    case kNecAddressRededRemote: remoteType = RCTYPE_REDED_REV1; break;
    case kNecAddressStdAltRemote: remoteType = RCTYPE_STD_ALT; break;
    default: return kRawNothing;
    }
    const auto code = static_cast<uint8_t>(value & 0xFF);
    // The two codes that mean something else on the wire are no keys.
    return code >= kRawRepeat ? kRawNothing : code;
}

uint32_t necValueFromScancode(uint32_t scancode) {
    // A 16-bit address scan code such as 0x04EB12 becomes 0x04EB0012. A wider one, such as
    // 0x04EBFF12, keeps its upper half and its low byte: 0x04EB0012.
    if (scancode > 0xFFFFFF) return (scancode & 0xFFFF0000) | (scancode & 0xFF);
    return ((scancode >> 8) & 0xFFFF) << 16 | (scancode & 0xFF);
}

uint8_t decodeCx2388xScan(const ScanEvent& scan) {
    const uint32_t value = necValueFromScancode(scan.scancode);
    if ((value >> 16) != kNecAddressRededRemote) return kRawNothing;
    if (scan.repeat) return kRawRepeat;
    const auto code = static_cast<uint8_t>(value & 0xFF);
    return code >= kRawRepeat ? kRawNothing : code;
}

int saa713xRemoteType(uint16_t subsystemId) {
    switch (subsystemId) {
    case 0x1142:
    case 0x1143:
    case 0x1158: return RCTYPE_STD;
    case 0x1154:
    case 0x1160:
    case 0x1163:
    case 0x1164: return RCTYPE_REDED_REV1;
    default: return RCTYPE_NONE;
    }
}

uint8_t decodeSaa713xValue(uint32_t value, uint16_t subsystemId, bool disableKey0) {
    // Card 0x1160 is handled before the type check, so bit 18 and disableKey0 do not apply to it.
    // A value of 0x7F gives nothing, and 0x45 gives 0x45.
    if (subsystemId == 0x1160) {
        const uint32_t code = value & 0x7F;
        return code == 0x7F ? kRawNothing : static_cast<uint8_t>(code);
    }
    if (saa713xRemoteType(subsystemId) == RCTYPE_NONE) return kRawNothing;
    if (value & 0x40000) return kRawNothing;
    // Bit 18 is clear here, so what is left fits the six code bits.
    const uint32_t code = value & 0x4003F;
    if (code == 0 && disableKey0) return kRawNothing;
    return static_cast<uint8_t>(code);
}

uint8_t decodeLowByteScan(const ScanEvent& scan) {
    if (scan.repeat) return kRawRepeat;
    const auto code = static_cast<uint8_t>(scan.scancode & 0xFF);
    return code >= kRawRepeat ? kRawNothing : code;
}

uint8_t decodeHidReport(std::span<const uint8_t> report) {
    // Scanning starts at the last byte index, capped at 6, and goes down to byte 1. A report of
    // size 0 or 1 never enters the loop. Example: byte 2 = 0x04 has bit 2 as its highest, giving
    // 2*8 + 2 - 7 = 11.
    for (size_t byte = std::min<size_t>(6, report.size() > 0 ? report.size() - 1 : 0); byte >= 1; --byte) {
        const uint8_t bits = report[byte];
        if (bits == 0) continue;
        const int highest = 7 - std::countl_zero(bits);
        return static_cast<uint8_t>(byte * 8 + size_t(highest) - 7);
    }
    return kRawNothing;
}

} // namespace rekon
