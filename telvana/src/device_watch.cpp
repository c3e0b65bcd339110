#include "telvana/src/device_watch.h"

#include <QSocketNotifier>

#include <cstring>
#include <libudev.h>

namespace telvana::app {

DeviceWatch::DeviceWatch(QObject* parent) : QObject(parent) {}

DeviceWatch::~DeviceWatch() {
    notifier_.reset();
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
}

bool DeviceWatch::Start() {
    udev_ = udev_new();
    if (!udev_) return false;
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (!monitor_) return false;
    udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device");
    udev_monitor_filter_add_match_subsystem_devtype(monitor_, "dvb", nullptr);
    if (udev_monitor_enable_receiving(monitor_) < 0) return false;
    notifier_ = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(monitor_), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { Read(); });
    return true;
}

void DeviceWatch::Read() {
    while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        const char* action = udev_device_get_action(device);
        const char* node = udev_device_get_devnode(device);
        const char* path = node ? node : udev_device_get_syspath(device);
        if (action && path) {
            if (std::strcmp(action, "remove") == 0 && onRemoved) onRemoved(path);
            if (std::strcmp(action, "add") == 0 && onArrived) onArrived(path);
        }
        udev_device_unref(device);
    }
}

} // namespace telvana::app
