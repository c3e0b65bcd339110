#pragma once
// CGraphDriverInfo: the identification and driver data of one device, as
// the receiver sources check a card's driver and the about page shows it.
// On Linux the data come from sysfs through libudev: the device's bus
// device (PCI card, USB device, ISA PnP or FireWire unit), the kernel
// driver bound to it and that driver's module.
//
// Threads: any; nothing is kept between calls.
#include <cstdint>
#include <string>

namespace rekon {

enum DriverBus : int { BUS_NONE = 0, BUS_ISAPNP = 1, BUS_PCI = 2, BUS_USB = 3, BUS_1394 = 4 };

struct CGraphDriverInfo {
    std::string szDeviceName;
    std::string szHardwareId;   // "PCI\VEN_vvvv&DEV_dddd&SUBSYS_ssssssss", "USB\VID_vvvv&PID_pppp", ...
    std::string szService;      // the kernel driver bound to the bus device
    std::string szClassSubkey;  // the subsystem of the device asked about
    std::string szManufacturer;
    std::string szInfDriverFile;     // the driver's module file name
    std::string szInfDriverVersion;  // the module's version, else the kernel's release
    std::string szInfDriverDate;
    std::string szInfDriverDesc;
    std::string szInfProviderName;
    int bus = BUS_NONE;
    uint16_t vendorId = 0;
    uint16_t deviceId = 0;     // device or product id
    uint32_t subsystemId = 0;  // PCI: subsystem device id << 16 | subsystem vendor

    // `device` is a device node ("/dev/video0") or a sysfs path. Returns 1 and
    // fills `info` when the device exists and a driver is bound to it.
    static int QueryDriverInfo(const std::string& device, CGraphDriverInfo& info);
};

// Sets the bus and the ids from a hardware id; one without a known prefix
// gives BUS_NONE and no ids.
void parseHardwareId(const std::string& hardwareId, CGraphDriverInfo& info);

} // namespace rekon
