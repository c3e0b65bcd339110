#pragma once
// CSrcHid: the USB HID remote-control receiver (vendor 0x0419, product
// 0x0001, top-level usage page 0xFFCC), read through its hidraw node. Each
// input report carries the pressed key as one bit.
//
// Threads: as CSrcPoll; the hidraw descriptor is closed after the thread ends.
#include "rekon/sources/src_poll.h"

#include <cstdint>
#include <optional>
#include <string>

namespace rekon {

struct HidrawDevice {
    std::string node;            // /dev/hidrawN
    bool numberedReports = false;
};

// The receiver's hidraw node, if one is attached.
std::optional<HidrawDevice> findHidReceiver();

class CSrcHid final : public CSrcPoll {
public:
    static constexpr uint16_t kVendor = 0x0419;
    static constexpr uint16_t kProduct = 0x0001;
    static constexpr uint16_t kUsagePage = 0xFFCC;
    static constexpr int kReportWaitMs = 5000;

    explicit CSrcHid(std::optional<HidrawDevice> device = {},
                     telvana::sys::Clock& clock = telvana::sys::SteadyClock::instance());
    ~CSrcHid() override;

    uint8_t GetCurrentKeyCode() override;
    const std::optional<HidrawDevice>& Device() const { return device_; }

protected:
    bool OpenHardware() override;
    bool ReadWaits() const override { return true; }

private:
    std::optional<HidrawDevice> device_;
    int fd_ = -1;
};

} // namespace rekon
