#include "rekon/sources/hid_source.h"

#include "rekon/device_info/udev_walk.h"
#include "rekon/sources/hid_descriptor.h"

#include <fcntl.h>
#include <libudev.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace rekon {

namespace {

// HID_ID is "bus:vendor:product" in hexadecimal.
bool isReceiverId(const char* hidId) {
    unsigned bus = 0, vendor = 0, product = 0;
    if (!hidId || std::sscanf(hidId, "%x:%x:%x", &bus, &vendor, &product) != 3) return false;
    return vendor == CSrcHid::kVendor && product == CSrcHid::kProduct;
}

std::vector<uint8_t> readDescriptor(const std::string& hidSyspath) {
    std::ifstream file(hidSyspath + "/report_descriptor", std::ios::binary);
    // A report descriptor is at most 4096 bytes (HID_MAX_DESCRIPTOR_SIZE).
    std::vector<uint8_t> bytes;
    char byte = 0;
    while (bytes.size() < 4096 && file.get(byte)) bytes.push_back(static_cast<uint8_t>(byte));
    return bytes;
}

} // namespace

std::optional<HidrawDevice> findHidReceiver() {
    std::optional<HidrawDevice> receiver;
    forEachDeviceNode({.subsystem = "hidraw"}, [&](udev_device* hidraw) {
        udev_device* hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr);
        if (!hid || !isReceiverId(udev_device_get_property_value(hid, "HID_ID"))) return true;
        // The same device also offers a keyboard; only the vendor page is the receiver.
        const HidDescriptorSummary summary = summariseHidDescriptor(readDescriptor(udev_device_get_syspath(hid)));
        if (summary.topLevelUsagePage != CSrcHid::kUsagePage) return true;
        receiver = HidrawDevice{udev_device_get_devnode(hidraw), summary.numberedReports};
        return false;
    });
    return receiver;
}

CSrcHid::CSrcHid(std::optional<HidrawDevice> device, telvana::sys::Clock& clock)
    : CSrcPoll("HID", kDefaultPollIntervalMs, RCTYPE_HID, clock), device_(std::move(device)) {}

CSrcHid::~CSrcHid() {
    StopThread();
    if (fd_ >= 0) ::close(fd_);
}

bool CSrcHid::OpenHardware() {
    if (!device_) device_ = findHidReceiver();
    if (!device_) return false;
    fd_ = ::open(device_->node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) device_.reset();
    return fd_ >= 0;
}

uint8_t CSrcHid::GetCurrentKeyCode() {
    if (QuitEvent().waitReadable(fd_, kReportWaitMs) != WaitResult::Readable) return kRawNothing;
    // hidraw hands one whole report per read; the receiver's reports are 50 bytes.
    uint8_t report[64];
    const ssize_t length = ::read(fd_, report, sizeof report);
    if (length <= 0) {
        // An unplugged receiver reads as an error from now on: wait instead of spinning.
        if (length == 0 || (errno != EAGAIN && errno != EINTR)) QuitEvent().waitReadable(-1, PollIntervalMs());
        return kRawNothing;
    }
    return decodeHidrawReport(std::span<const uint8_t>(report, size_t(length)), device_->numberedReports);
}

} // namespace rekon
