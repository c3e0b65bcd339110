#pragma once
// Finding the rc-core input devices of this machine and telling which
// receiver kind each belongs to.
//
// The kernel's remote-control core gives every receiver an rc device
// (/sys/class/rc/rcN, its uevent naming the driver as DRV_NAME) with an
// input device and usually a LIRC device below it; the bus device above it
// (PCI card or USB device) carries the ids that tell the card family apart.
//
// Threads: any; findRcInputDevices() reads sysfs through libudev each call.
#include <cstdint>
#include <string>
#include <vector>

namespace rekon {

enum class DeviceBus { None, Pci, Usb };

struct RcInputDevice {
    std::string eventNode;  // /dev/input/eventN
    std::string lircNode;   // /dev/lircN; empty when the receiver has none
    std::string driver;     // the rc device's DRV_NAME
    std::string rcName;     // the rc device's NAME (its key map)
    DeviceBus bus = DeviceBus::None;
    uint16_t vendor = 0;    // PCI vendor or USB idVendor
    uint16_t product = 0;   // PCI device or USB idProduct
    uint16_t subsystemVendor = 0; // PCI only
    uint16_t subsystemId = 0;     // PCI only
};

// The receiver kinds that are served through rc-core.
enum class RcKind { SonavoQuasar, UsbAl5000, Cx2388x, Em28x0, Saa713x, PhilipsDriver, UsbDvbT, Hybrid };

struct RcKindInfo {
    RcKind kind;
    const char* name;      // the source's name
    const char* option;    // how --evdev names it on the command line
    uint32_t receiverFlag;
    int pollIntervalMs;
    int remoteType;        // before the card tells otherwise
};

const std::vector<RcKindInfo>& rcKinds();
const RcKindInfo* rcKindByOption(const std::string& option);
const RcKindInfo& rcKindInfo(RcKind kind);

// Whether `device` is a receiver of `kind` (its driver family and its ids).
bool rcDeviceMatches(RcKind kind, const RcInputDevice& device);

// The PCI subsystem as the SAA713x cards are compared: two reference-board
// ids stand for the maker's card 0x1160.
RcInputDevice withSaa713xAliases(RcInputDevice device);

std::vector<RcInputDevice> findRcInputDevices();

} // namespace rekon
