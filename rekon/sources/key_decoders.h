#pragma once
// The decoders of the receiver kinds: what each kind's hardware reports
// (an rc-core scan code, the USB receiver's key value, a HID report) turned
// into one raw code for PollForIrEvent: 0x00-0xFD a key code, kRawRepeat,
// kRawNothing.
//
// Threads: any; pure functions.
#include "rekon/key_ids.h"
#include "rekon/sources/scan_code_reader.h"

#include <cstdint>
#include <span>

namespace rekon {

// NEC addresses of the two remotes the USB DVB-T receiver ships with.
inline constexpr uint16_t kNecAddressRededRemote = 0x04EB;
inline constexpr uint16_t kNecAddressStdAltRemote = 0x866B;

// The USB receiver's key value: NEC address in bits 31-16, command in bits
// 7-0 (as Irvane's getKey answers). 0x0000FF00 and 0xFFFFFFFF are nothing,
// 0xFFFF00FF the repeat; the address selects the remote type, which is
// stored in `remoteType` (left alone for anything but a key).
uint8_t decodeUsbDvbTValue(uint32_t value, int& remoteType);

// An rc-core NEC scan code as the USB receiver's key value: the kernel puts
// a 16-bit (extended) address above the command byte, a 32-bit code keeps
// the address in its upper half.
uint32_t necValueFromScancode(uint32_t scancode);

// The Cx2388x card answers only to its own remote (address 0x04EB).
uint8_t decodeCx2388xScan(const ScanEvent& scan);

// The SAA713x cards' key register, by the card's PCI subsystem id: most
// cards flag "no key" with bit 0x40000 and keep the code in the bits of
// 0x4003F; card 0x1160 keeps it in seven bits, all ones being no key.
uint8_t decodeSaa713xValue(uint32_t value, uint16_t subsystemId, bool disableKey0);
// The remote type of an SAA713x card by its PCI subsystem id; 0 when the
// card is not one of ours.
int saa713xRemoteType(uint16_t subsystemId);

// Cards whose driver already reports the key code as the scan code.
uint8_t decodeLowByteScan(const ScanEvent& scan);

// The HID receiver's input report as the receiver reads it (byte 0 the
// report id, then the key bits): the position of the highest set bit of the
// last nonzero byte among bytes 1-6, byte 1 bit 0 being code 1.
uint8_t decodeHidReport(std::span<const uint8_t> report);

} // namespace rekon
