/*
 * Enumerates the receivers that the kernel's rc core exposes and sorts each into one receiver
 * kind. findRcInputDevices walks the input event nodes through libudev and keeps those with an rc
 * ancestor. It fills each entry's driver and name from that rc device and its ids from the USB or
 * PCI device above it, then attaches each LIRC node to the entry whose rc device has the same
 * sysfs path. rcDeviceMatches tests one found device against one kind: PCI kinds by driver name
 * and subsystem ids, USB kinds by lists of vendor and product pairs. rcKindByOption and rcKindInfo
 * search the fixed rcKinds table linearly.
 */
#include "rekon/sources/rc_devices.h"

#include "rekon/key_ids.h"
#include "rekon/sources/key_decoders.h"

#include "rekon/device_info/udev_walk.h"

#include <libudev.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace rekon {

namespace {

constexpr uint16_t kMakerPciVendor = 0xF1C0;
constexpr uint16_t kQuasarCardId = 0x1153;

struct UsbId {
    uint16_t vendor;
    uint16_t product;
};

// usbIdIn searches each list linearly, and a listed pair makes a USB device match that kind
// whatever its driver.
constexpr UsbId kEm28x0Ids[] = {{0xEB1A, 0x2800}, {0xF1C0, 0x0036}, {0xF1C0, 0x0037}, {0xEB1A, 0x2820}, {0xEB1A, 0x2821}};
constexpr UsbId kAl5000Ids[] = {{0x0DDA, 0x3E00}, {0xF1C0, 0x003B}, {0xF1C0, 0x0040}, {0xF1C0, 0x0041}};
constexpr UsbId kUsbDvbTIds[] = {{0xF1C0, 0x0038}};
constexpr UsbId kHybridIds[] = {{0xF1C0, 0x0042}};

template <size_t N>
bool usbIdIn(const UsbId (&ids)[N], const RcInputDevice& device) {
    // PCI devices fill the same vendor and product fields, so the bus is checked first to keep a
    // PCI pair equal to a listed one from matching.
    if (device.bus != DeviceBus::Usb) return false;
    return std::any_of(std::begin(ids), std::end(ids),
                       [&](const UsbId& id) { return id.vendor == device.vendor && id.product == device.product; });
}

// For saa7134 cards, one subsystem pair is refused outright. A card with kMakerPciVendor as
// subsystem vendor is accepted only when saa713xRemoteType knows its id, and any other subsystem
// is accepted. The aliases of withSaa713xAliases are not applied here, so subsystem 0x1131/0x0000
// reaches the last rule and is accepted.
bool philipsDriverAccepts(const RcInputDevice& device) {
    if (device.subsystemVendor == 0x1131 && device.subsystemId == 0x4EE9) return false;
    if (device.subsystemVendor == kMakerPciVendor) return saa713xRemoteType(device.subsystemId) != RCTYPE_NONE;
    return true;
}

// Sysfs writes ids as hex text, with or without a 0x prefix, and base 16 takes both. A missing
// attribute gives 0, the same as the fields' defaults.
uint16_t hexAttribute(udev_device* device, const char* name) {
    const char* text = udev_device_get_sysattr_value(device, name);
    return text ? static_cast<uint16_t>(std::strtoul(text, nullptr, 16)) : 0;
}

void readBus(udev_device* rc, RcInputDevice& found) {
    // The USB ancestor is looked for first: a USB receiver also sits below a PCI host controller,
    // so testing PCI first would record the controller's ids.
    if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(rc, "usb", "usb_device")) {
        found.bus = DeviceBus::Usb;
        found.vendor = hexAttribute(usb, "idVendor");
        found.product = hexAttribute(usb, "idProduct");
    } else if (udev_device* pci = udev_device_get_parent_with_subsystem_devtype(rc, "pci", nullptr)) {
        found.bus = DeviceBus::Pci;
        found.vendor = hexAttribute(pci, "vendor");
        found.product = hexAttribute(pci, "device");
        found.subsystemVendor = hexAttribute(pci, "subsystem_vendor");
        found.subsystemId = hexAttribute(pci, "subsystem_device");
    }
}

// libudev gives null for a missing property, and a std::string must not be built from null.
const char* orEmpty(const char* text) { return text ? text : ""; }

} // namespace

const std::vector<RcKindInfo>& rcKinds() {
    // The function-local static is built once, on the first call, and returned by reference, so
    // pointers handed out by rcKindByOption stay valid for the rest of the program.
    static const std::vector<RcKindInfo> kinds = {
        {RcKind::SonavoQuasar, "Sonavo Quasar", "quasar", RCV_QUASAR, 20, RCTYPE_STD},
        {RcKind::UsbAl5000, "AVICLINK AL5000", "al5000", RCV_AL5000, 72, RCTYPE_REDED_REV1},
        {RcKind::Cx2388x, "CX2388x", "cx2388x", RCV_CX2388X, 72, RCTYPE_REDED_REV1},
        {RcKind::Em28x0, "EM28x0", "em28x0", RCV_EM28X0, 72, RCTYPE_EM28X0},
        {RcKind::Saa713x, "SAA713x BDA", "saa713x", RCV_SAA713X, 72, RCTYPE_NONE},
        {RcKind::PhilipsDriver, "Philips driver", "philips", RCV_PHILIPS, 72, RCTYPE_STD},
        {RcKind::UsbDvbT, "Vistavue Juniper\u00b2", "usbdvbt", RCV_USBDVBT, 50, RCTYPE_REDED_REV1},
        {RcKind::Hybrid, "VistavueXS", "hybrid", RCV_HYBRID, 72, RCTYPE_HYBRID},
    };
    return kinds;
}

// The comparison is exact and case-sensitive: "quasar" finds the first entry, while "Quasar" finds
// nothing and yields null.
const RcKindInfo* rcKindByOption(const std::string& option) {
    for (const RcKindInfo& info : rcKinds())
        if (option == info.option) return &info;
    return nullptr;
}

const RcKindInfo& rcKindInfo(RcKind kind) {
    for (const RcKindInfo& info : rcKinds())
        if (info.kind == kind) return info;
    // Every enumerator has an entry, so this is reached only for a value cast from outside the
    // enumeration.
    return rcKinds().front();
}

// The device is taken by value, so the caller's record keeps the ids sysfs reported. Example:
// 0x17DE/0x7131 comes back as kMakerPciVendor/0x1160, and any pair not listed comes back
// unchanged.
RcInputDevice withSaa713xAliases(RcInputDevice device) {
    if ((device.subsystemVendor == 0x1131 && device.subsystemId == 0) ||
        (device.subsystemVendor == 0x17DE && device.subsystemId == 0x7131)) {
        device.subsystemVendor = kMakerPciVendor;
        device.subsystemId = 0x1160;
    }
    return device;
}

bool rcDeviceMatches(RcKind kind, const RcInputDevice& device) {
    switch (kind) {
    case RcKind::SonavoQuasar:
        return device.bus == DeviceBus::Pci && device.subsystemVendor == kMakerPciVendor &&
               device.subsystemId == kQuasarCardId;
    case RcKind::Cx2388x: return device.bus == DeviceBus::Pci && device.driver == "cx88xx";
    case RcKind::Saa713x: {
        // Aliases are applied only after the driver check, so a reference-board id under another
        // driver never counts as this kind.
        if (device.bus != DeviceBus::Pci || device.driver != "saa7134") return false;
        const RcInputDevice card = withSaa713xAliases(device);
        return card.subsystemVendor == kMakerPciVendor && saa713xRemoteType(card.subsystemId) != RCTYPE_NONE;
    }
    case RcKind::PhilipsDriver:
        // A saa7134 card with kMakerPciVendor and a known remote type passes this test and the
        // Saa713x one, so one device can match both kinds.
        return device.bus == DeviceBus::Pci && device.driver == "saa7134" && philipsDriverAccepts(device);
    case RcKind::Em28x0: return usbIdIn(kEm28x0Ids, device);
    case RcKind::UsbAl5000: return usbIdIn(kAl5000Ids, device);
    case RcKind::UsbDvbT: return usbIdIn(kUsbDvbTIds, device);
    case RcKind::Hybrid: return usbIdIn(kHybridIds, device);
    }
    // Every case returns, so this is reached only for a kind value outside the enumeration.
    return false;
}

std::vector<RcInputDevice> findRcInputDevices() {
    std::vector<RcInputDevice> devices;
    // rcPaths runs parallel to devices: entry i holds the sysfs path of devices[i]'s rc device,
    // which the LIRC pass pairs on.
    std::vector<std::string> rcPaths;
    forEachDeviceNode({.subsystem = "input", .sysname = "event*"}, [&](udev_device* event) {
        udev_device* rc = udev_device_get_parent_with_subsystem_devtype(event, "rc", nullptr);
        // Input devices without an rc ancestor are not receivers and are skipped.
        if (!rc) return true;
        RcInputDevice found;
        found.eventNode = udev_device_get_devnode(event);
        found.driver = orEmpty(udev_device_get_property_value(rc, "DRV_NAME"));
        found.rcName = orEmpty(udev_device_get_property_value(rc, "NAME"));
        readBus(rc, found);
        devices.push_back(std::move(found));
        rcPaths.push_back(udev_device_get_syspath(rc));
        return true;
    });
    // This pass needs the first one finished. A LIRC node is attached only to entries already
    // found from event nodes, and a LIRC device whose rc device has no event node is dropped.
    forEachDeviceNode({.subsystem = "lirc"}, [&](udev_device* lirc) {
        udev_device* rc = udev_device_get_parent_with_subsystem_devtype(lirc, "rc", nullptr);
        if (!rc) return true;
        // Every entry with the same rc path gets the node, so several event nodes of one rc device
        // all share it, and a later LIRC node of that rc device overwrites an earlier one.
        for (size_t i = 0; i < devices.size(); ++i)
            if (rcPaths[i] == udev_device_get_syspath(rc)) devices[i].lircNode = udev_device_get_devnode(lirc);
        return true;
    });
    return devices;
}

} // namespace rekon
