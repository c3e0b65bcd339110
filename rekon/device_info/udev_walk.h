#pragma once
// Walking the devices that libudev knows, for the device searches of the
// receiver sources and of the driver queries.
//
// Threads: any; each walk opens its own libudev context.
#include <libudev.h>

#include <functional>
#include <memory>

namespace rekon {

using UdevPtr = std::unique_ptr<udev, decltype(&udev_unref)>;
using UdevDevicePtr = std::unique_ptr<udev_device, decltype(&udev_device_unref)>;

struct UdevMatch {
    const char* subsystem = nullptr; // null: any
    const char* sysname = nullptr;   // a glob ("event*"); null: any
    const char* property = nullptr;  // with `value`: only devices with that property value
    const char* value = nullptr;
};

// Calls `visit` for each device that matches and has a device node, until it
// returns false. The device is valid during the call only.
void forEachDeviceNode(const UdevMatch& match, const std::function<bool(udev_device*)>& visit);

} // namespace rekon
