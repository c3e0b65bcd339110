#include "rekon/device_info/find_filter.h"

#include "rekon/rekon_log.h"

#include <fcntl.h>
#include <libudev.h>
#include <linux/dvb/frontend.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace rekon {

namespace {

using UdevPtr = std::unique_ptr<udev, decltype(&udev_unref)>;
using EnumeratePtr = std::unique_ptr<udev_enumerate, decltype(&udev_enumerate_unref)>;
using DevicePtr = std::unique_ptr<udev_device, decltype(&udev_device_unref)>;

// The frontend's own name; read-only opens are allowed while a tuner is in use.
std::string frontendName(int adapter) {
    char path[64];
    std::snprintf(path, sizeof path, "/dev/dvb/adapter%d/frontend0", adapter);
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    dvb_frontend_info info {};
    const bool known = ::ioctl(fd, FE_GET_INFO, &info) == 0;
    ::close(fd);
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
    std::vector<FoundDevice> devices;
    UdevPtr context(udev_new(), udev_unref);
    if (!context) return devices;
    EnumeratePtr enumerate(udev_enumerate_new(context.get()), udev_enumerate_unref);
    if (!enumerate) return devices;
    if (category == DeviceCategory::VideoInput) {
        udev_enumerate_add_match_subsystem(enumerate.get(), "video4linux");
    } else {
        udev_enumerate_add_match_subsystem(enumerate.get(), "dvb");
        udev_enumerate_add_match_property(enumerate.get(), "DVB_DEVICE_TYPE",
                                          category == DeviceCategory::NetworkTuner ? "frontend" : "demux");
    }
    udev_enumerate_scan_devices(enumerate.get());
    for (udev_list_entry* entry = udev_enumerate_get_list_entry(enumerate.get()); entry;
         entry = udev_list_entry_get_next(entry)) {
        DevicePtr device(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)),
                         udev_device_unref);
        if (!device || !udev_device_get_devnode(device.get())) continue;
        devices.push_back({udev_device_get_devnode(device.get()), udev_device_get_syspath(device.get()),
                           friendlyNameOf(category, device.get())});
    }
    return devices;
}

int CGraphBase::FindFilter(DeviceCategory category, const std::string& friendlyName, FoundDevice& found) {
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
