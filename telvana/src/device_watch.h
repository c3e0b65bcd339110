#pragma once
// Hot-plug of receivers: a udev monitor of the "usb" and "dvb" subsystems on
// the user-interface thread's event loop. Removal and arrival report the
// device node (or, when it has none, the sysfs path) of the device.
#include <QObject>

#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;
struct udev;
struct udev_monitor;

namespace telvana::app {

class DeviceWatch final : public QObject {
public:
    explicit DeviceWatch(QObject* parent = nullptr);
    ~DeviceWatch() override;
    // False when udev is not reachable (containers): the program runs on
    // without hot-plug.
    bool Start();

    std::function<void(const std::string& path)> onRemoved;
    std::function<void(const std::string& path)> onArrived;

private:
    void Read();
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace telvana::app
