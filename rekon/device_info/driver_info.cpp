/*
 * Collects identification and driver data for one device through libudev. The given node or sysfs
 * path is opened as a udev device, then the nearest device with a bound driver and the nearest bus
 * device are found. Names come from the bus device's udev properties or sysfs attributes, and a
 * hardware id string is built from its ids. The module name and version come from sysfs.
 * parseHardwareId then reads the bus and ids back out of that string, so the written format and
 * the parser must stay in step.
 */
#include "rekon/device_info/driver_info.h"

#include "rekon/device_info/udev_walk.h"
#include "rekon/rekon_log.h"

#include <libudev.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

namespace rekon {

namespace {

using DevicePtr = UdevDevicePtr;

std::string text(const char* value) { return value ? value : ""; }

// Tries each udev property in order, then falls back to the sysfs attribute; the result is an
// empty string when none of them exists.
std::string firstOf(udev_device* device, std::initializer_list<const char*> properties, const char* attribute) {
    for (const char* property : properties)
        if (const char* value = udev_device_get_property_value(device, property)) return value;
    return text(udev_device_get_sysattr_value(device, attribute));
}

unsigned hexAttribute(udev_device* device, const char* name) {
    const char* value = udev_device_get_sysattr_value(device, name);
    // Sysfs ids look like "0x1234", and base 16 accepts the 0x prefix; a missing attribute gives
    // 0.
    return value ? unsigned(std::strtoul(value, nullptr, 16)) : 0;
}

// The device whose node is `node`, looked up by its name among the devices
// (for nodes whose numbers do not lead to sysfs, as in containers).
DevicePtr deviceWithNode(udev* context, const std::string& node) {
    DevicePtr found(nullptr, udev_device_unref);
    // The file name narrows the walk by sysname, but the full node path must still match exactly.
    const std::string name = std::filesystem::path(node).filename().string();
    forEachDeviceNode({.sysname = name.c_str()}, [&](udev_device* device) {
        if (text(udev_device_get_devnode(device)) != node) return true;
        // The walked device is valid only during the callback, so a new reference is made from its
        // syspath.
        found.reset(udev_device_new_from_syspath(context, udev_device_get_syspath(device)));
        return false;
    });
    return found;
}

DevicePtr openDevice(udev* context, const std::string& device) {
    // A path under /sys/ is opened directly; anything else is stat'ed as a device node.
    if (device.rfind("/sys/", 0) == 0)
        return DevicePtr(udev_device_new_from_syspath(context, device.c_str()), udev_device_unref);
    struct stat status {};
    if (::stat(device.c_str(), &status) != 0) return DevicePtr(nullptr, udev_device_unref);
    const char type = S_ISBLK(status.st_mode) ? 'b' : S_ISCHR(status.st_mode) ? 'c' : 0;
    if (!type) return DevicePtr(nullptr, udev_device_unref);
    DevicePtr byNumber(udev_device_new_from_devnum(context, type, status.st_rdev), udev_device_unref);
    // Falls back to a search by name when the device number gives no udev device.
    return byNumber ? std::move(byNumber) : deviceWithNode(context, device);
}

// The hardware id of the bus device, written as the ids are usually quoted.
std::string hardwareIdOf(udev_device* busDevice) {
    const std::string subsystem = text(udev_device_get_subsystem(busDevice));
    // Stays empty for any other subsystem, so such a device gets an empty hardware id.
    char id[96] = {};
    if (subsystem == "pci") {
        // SUBSYS puts the subsystem device id before the subsystem vendor, and parseHardwareId
        // reads them back as one 32-bit value: device 0x1234 and vendor 0xABCD give
        // SUBSYS_1234ABCD and subsystemId 0x1234ABCD.
        std::snprintf(id, sizeof id, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X", hexAttribute(busDevice, "vendor"),
                      hexAttribute(busDevice, "device"), hexAttribute(busDevice, "subsystem_device"),
                      hexAttribute(busDevice, "subsystem_vendor"));
    } else if (subsystem == "usb") {
        std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X", hexAttribute(busDevice, "idVendor"),
                      hexAttribute(busDevice, "idProduct"));
    } else if (subsystem == "pnp") {
        return "ISAPNP\\" + text(udev_device_get_sysattr_value(busDevice, "id"));
    } else if (subsystem == "firewire") {
        std::snprintf(id, sizeof id, "1394\\%06X&%06X", hexAttribute(busDevice, "vendor"),
                      hexAttribute(busDevice, "model"));
    }
    return id;
}

bool isBusDevice(udev_device* device) {
    const std::string subsystem = text(udev_device_get_subsystem(device));
    // Only the USB device itself counts, not its interfaces.
    if (subsystem == "usb") return text(udev_device_get_devtype(device)) == "usb_device";
    return subsystem == "pci" || subsystem == "pnp" || subsystem == "firewire";
}

// The device itself when it is a bus device, else the nearest one above it.
udev_device* busDeviceOf(udev_device* device) {
    if (isBusDevice(device)) return device;
    // USB is checked before PCI, so a USB device behind a PCI host controller reports the USB
    // device.
    if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device")) return usb;
    for (const char* subsystem : {"pci", "pnp", "firewire"})
        if (udev_device* parent = udev_device_get_parent_with_subsystem_devtype(device, subsystem, nullptr))
            return parent;
    return nullptr;
}

// The nearest device, from `device` up, that a driver is bound to.
udev_device* driverDeviceOf(udev_device* device) {
    // Walks up the parent chain, starting with the device itself.
    for (udev_device* at = device; at; at = udev_device_get_parent(at))
        if (udev_device_get_driver(at)) return at;
    return nullptr;
}

std::string readLine(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::string line;
    // A file that cannot be read gives an empty line.
    std::getline(file, line);
    return line;
}

void readModule(udev_device* driverDevice, CGraphDriverInfo& info) {
    std::error_code error;
    const std::filesystem::path driverLink = std::filesystem::path(udev_device_get_syspath(driverDevice)) / "driver";
    const std::filesystem::path module = std::filesystem::read_symlink(driverLink / "module", error);
    // A driver built into the kernel has no module (and no file of its own).
    const std::string moduleName = error ? std::string() : module.filename().string();
    info.szInfDriverFile = moduleName.empty() ? "(built-in)" : moduleName + ".ko";
    if (!moduleName.empty())
        info.szInfDriverVersion = readLine(std::filesystem::path("/sys/module") / moduleName / "version");
    // With no module version, from a built-in driver or a module without a version file, the
    // running kernel's release is used.
    if (info.szInfDriverVersion.empty()) {
        utsname system {};
        if (::uname(&system) == 0) info.szInfDriverVersion = system.release;
    }
    // This relies on szService being filled in before this call.
    info.szInfDriverDesc = info.szService;
    info.szInfProviderName = "Linux";
}

} // namespace

void parseHardwareId(const std::string& hardwareId, CGraphDriverInfo& info) {
    // Resets the bus and ids first, so an id without a known prefix leaves BUS_NONE and zeros.
    info.bus = BUS_NONE;
    info.vendorId = info.deviceId = 0;
    info.subsystemId = 0;
    unsigned vendor = 0, device = 0, subsystem = 0;
    if (hardwareId.rfind("ISAPNP\\", 0) == 0) {
        // ISA PnP and FireWire ids set only the bus; their ids stay 0.
        info.bus = BUS_ISAPNP;
    } else if (hardwareId.rfind("PCI\\VEN_", 0) == 0) {
        info.bus = BUS_PCI;
        // Fields read before a mismatch are kept, and each %04X reads at most four hex digits.
        const int fields = std::sscanf(hardwareId.c_str(), "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%08X", &vendor, &device, &subsystem);
        if (fields >= 1) info.vendorId = uint16_t(vendor);
        if (fields >= 2) info.deviceId = uint16_t(device);
        if (fields >= 3) info.subsystemId = subsystem;
    } else if (hardwareId.rfind("USB\\VID_", 0) == 0) {
        info.bus = BUS_USB;
        const int fields = std::sscanf(hardwareId.c_str(), "USB\\VID_%04X&PID_%04X", &vendor, &device);
        if (fields >= 1) info.vendorId = uint16_t(vendor);
        if (fields >= 2) info.deviceId = uint16_t(device);
    } else if (hardwareId.rfind("1394\\", 0) == 0) {
        info.bus = BUS_1394;
    }
}

int CGraphDriverInfo::QueryDriverInfo(const std::string& device, CGraphDriverInfo& info) {
    log("CGraphDriverInfo::QueryDriverInfo(%s)", device.c_str());
    // Cleared first, so a 0 return leaves every field at its default.
    info = CGraphDriverInfo{};
    UdevPtr context(udev_new(), udev_unref);
    if (!context) return 0;
    const DevicePtr asked = openDevice(context.get(), device);
    if (!asked) return 0;
    udev_device* driverDevice = driverDeviceOf(asked.get());
    if (!driverDevice) return 0;
    udev_device* busDevice = busDeviceOf(asked.get());
    // When no bus device is found, the names come from the driver device.
    udev_device* described = busDevice ? busDevice : driverDevice;

    info.szDeviceName = firstOf(described, {"ID_MODEL_FROM_DATABASE", "ID_MODEL"}, "product");
    info.szManufacturer = firstOf(described, {"ID_VENDOR_FROM_DATABASE", "ID_VENDOR"}, "manufacturer");
    info.szService = text(udev_device_get_driver(driverDevice));
    info.szClassSubkey = text(udev_device_get_subsystem(asked.get()));
    if (busDevice) info.szHardwareId = hardwareIdOf(busDevice);
    // readModule needs szService, and parseHardwareId needs szHardwareId, so both calls come after
    // the lines above.
    readModule(driverDevice, info);
    parseHardwareId(info.szHardwareId, info);
    return 1;
}

} // namespace rekon
