#pragma once
// Key ids, remote types and receiver flags: the vocabulary every receiver
// source and the key maps share. A key id names a physical key the same way
// for every receiver; a remote type selects the code table that turns one
// receiver's raw codes into key ids.
#include <cstdint>

namespace rekon {

using KeyId = uint32_t;

// What MapKeyCodeToKeyId leaves in its result when it finds no key.
inline constexpr KeyId kNoKeyId = 0xFFFFFFFF;

namespace key {
inline constexpr KeyId kPower = 140;
inline constexpr KeyId kFullScreen = 141;
inline constexpr KeyId kMenu = 160;
inline constexpr KeyId kUp = 180;
inline constexpr KeyId kDown = 181;
inline constexpr KeyId kLeft = 182;
inline constexpr KeyId kRight = 183;
inline constexpr KeyId kOk = 184;
inline constexpr KeyId kOkAlt = 186;
inline constexpr KeyId kDigit0 = 200;
inline constexpr KeyId kVolumeDown = 240;
inline constexpr KeyId kVolumeUp = 241;
inline constexpr KeyId kMute = 242;
inline constexpr KeyId kRewind = 264;
inline constexpr KeyId kForward = 265;
} // namespace key

// Raw codes as the polling sources hand them to PollForIrEvent.
inline constexpr uint8_t kRawRepeat = 0xFE;  // NEC repeat: the same key is still held
inline constexpr uint8_t kRawNothing = 0xFF; // no key in this pass

enum RemoteType : int {
    RCTYPE_NONE = 0,
    RCTYPE_RAW = 1,
    RCTYPE_STD = 2,
    RCTYPE_EM28X0 = 8,
    RCTYPE_REDED_REV1 = 16,
    RCTYPE_STD_ALT = 32,
    RCTYPE_HYBRID = 64,
    RCTYPE_HID = 128,
};

// One bit per receiver kind: both the set found and the set the user enabled.
enum ReceiverFlags : uint32_t {
    RCV_PHILIPS = 0x1,
    RCV_EM28X0 = 0x2,
    RCV_QUASAR = 0x4,
    RCV_USBDVBT = 0x8,
    RCV_MIDI = 0x100,
    RCV_FWMIDI = 0x200,
    RCV_AL5000 = 0x400,
    RCV_SAA713X = 0x800,
    RCV_CX2388X = 0x1000,
    RCV_HID = 0x2000,
    RCV_HYBRID = 0x4000,
};

} // namespace rekon
