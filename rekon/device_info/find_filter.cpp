/*
 * Lists V4L2 video inputs, DVB frontends or DVB demuxes through the udev walk, and picks one by
 * friendly name. A video input is named by its sysfs name attribute. A DVB device is named by what
 * its adapter's frontend0 reports, so a demux and the frontend of one adapter share a name.
 */
#include "rekon/device_info/find_filter.h"

#include "rekon/device_info/udev_walk.h"
#include "rekon/rekon_log.h"

#include <fcntl.h>
#include <libudev.h>
#include <linux/dvb/frontend.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rekon {

namespace {

// The frontend's own name; read-only opens are allowed while a tuner is in use.
std::string frontendName(int adapter) {
    char path[64];
    std::snprintf(path, sizeof path, "/dev/dvb/adapter%d/frontend0", adapter);
    // Only frontend0 of the adapter is queried, and a failed open or ioctl gives an empty name.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    dvb_frontend_info info {};
    const bool known = ::ioctl(fd, FE_GET_INFO, &info) == 0;
    ::close(fd);
    // The name field need not end in a null, so strnlen bounds it to the array.
    return known ? std::string(info.name, strnlen(info.name, sizeof info.name)) : std::string();
}

std::string friendlyNameOf(DeviceCategory category, udev_device* device) {
    if (category == DeviceCategory::VideoInput) {
        const char* name = udev_device_get_sysattr_value(device, "name");
        return name ? name : "";
    }
    const char* adapter = udev_device_get_property_value(device, "DVB_ADAPTER_NUM");
    return adapter ? frontendName(std::atoi(adapter)) : std::string();
}

} // namespace

std::vector<FoundDevice> listDevices(DeviceCategory category) {
    UdevMatch match{.subsystem = "video4linux"};
    // NetworkTuner lists frontends and ReceiverComponent lists demuxes.
    if (category != DeviceCategory::VideoInput)
        match = {.subsystem = "dvb",
                 .property = "DVB_DEVICE_TYPE",
                 .value = category == DeviceCategory::NetworkTuner ? "frontend" : "demux"};
    std::vector<FoundDevice> devices;
    forEachDeviceNode(match, [&](udev_device* device) {
        devices.push_back(
            {udev_device_get_devnode(device), udev_device_get_syspath(device), friendlyNameOf(category, device)});
        return true;
    });
    return devices;
}

int CGraphBase::FindFilter(DeviceCategory category, const std::string& friendlyName, FoundDevice& found) {
    // The first match in udev's enumeration order wins.
    for (const FoundDevice& device : listDevices(category)) {
        if (device.friendlyName != friendlyName) continue;
        found = device;
        log("CGraphBase::FindFilter(%s) - success", friendlyName.c_str());
        return 1;
    }
    log("CGraphBase::FindFilter(%s) - FAIL", friendlyName.c_str());
    return 0;
}

} // namespace rekon
