/*
 * Enumerates libudev devices filtered by subsystem, sysname and property, and hands each one that
 * has a device node to a callback. Each call uses a fresh udev context.
 */
#include "rekon/device_info/udev_walk.h"

namespace rekon {

void forEachDeviceNode(const UdevMatch& match, const std::function<bool(udev_device*)>& visit) {
    UdevPtr context(udev_new(), udev_unref);
    if (!context) return;
    std::unique_ptr<udev_enumerate, decltype(&udev_enumerate_unref)> enumerate(udev_enumerate_new(context.get()),
                                                                              udev_enumerate_unref);
    if (!enumerate) return;
    if (match.subsystem) udev_enumerate_add_match_subsystem(enumerate.get(), match.subsystem);
    if (match.sysname) udev_enumerate_add_match_sysname(enumerate.get(), match.sysname);
    if (match.property) udev_enumerate_add_match_property(enumerate.get(), match.property, match.value);
    udev_enumerate_scan_devices(enumerate.get());
    for (udev_list_entry* entry = udev_enumerate_get_list_entry(enumerate.get()); entry;
         entry = udev_list_entry_get_next(entry)) {
        // Each entry is reopened from its syspath and released after the callback, so the callback
        // must not keep the pointer.
        UdevDevicePtr device(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)),
                             udev_device_unref);
        if (!device || !udev_device_get_devnode(device.get())) continue;
        // A false return from the callback ends the walk early.
        if (!visit(device.get())) return;
    }
}

} // namespace rekon
