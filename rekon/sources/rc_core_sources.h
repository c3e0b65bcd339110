#pragma once
// The receivers of TV cards and USB sticks, served on Linux by the kernel's
// remote-control core: each kind reads the scan codes of the rc-core device
// whose card family it recognises (rc_devices.h), from its evdev node or,
// when that cannot be opened, from its LIRC node in scan-code mode, and
// decodes them with its own rules (key_decoders.h) and code table.
//
// A source is given the device to read, or finds it itself in Init(); a kind
// whose device is absent answers Init() with 0.
//
// Threads: as CSrcPoll. The event descriptor is opened in Init() and closed
// only after the source thread has been joined.
#include "rekon/sources/scan_code_reader.h"
#include "rekon/sources/irvane_module.h"
#include "rekon/sources/rc_devices.h"
#include "rekon/sources/src_poll.h"

#include <memory>
#include <optional>

namespace rekon {

class CSrcRcCore : public CSrcPoll {
public:
    CSrcRcCore(RcKind kind, std::optional<RcInputDevice> device, telvana::sys::Clock& clock);
    ~CSrcRcCore() override;

    uint8_t GetCurrentKeyCode() override;
    RcKind Kind() const { return kind_; }
    uint32_t ReceiverFlag() const { return rcKindInfo(kind_).receiverFlag; }
    // The device read; empty before a successful Init().
    const std::optional<RcInputDevice>& Device() const { return device_; }
    // Drops key code 0 on the cards whose remotes send it by mistake.
    void SetDisableKey0(bool disable) { disableKey0_ = disable; }

protected:
    bool OpenHardware() override;
    bool ReadWaits() const override { return true; }
    // Opens the device's evdev node, else its LIRC node; false when neither opens.
    bool OpenReader(const RcInputDevice& device);
    // Takes the card's settings (remote type) from its device; false refuses it.
    virtual bool Configure(const RcInputDevice&) { return true; }
    virtual uint8_t DecodeScan(const ScanEvent& scan) = 0;
    bool DisableKey0() const { return disableKey0_; }

private:
    RcKind kind_;
    std::optional<RcInputDevice> device_;
    int fd_ = -1;
    std::unique_ptr<ScanCodeReader> reader_;
    bool disableKey0_ = false;
};

// Receivers whose driver reports the remote's key code as the scan code.
class CSrcRcLowByte : public CSrcRcCore {
public:
    using CSrcRcCore::CSrcRcCore;

protected:
    uint8_t DecodeScan(const ScanEvent& scan) override;
};

class CSrcRcSonavoQuasar final : public CSrcRcLowByte {
public:
    explicit CSrcRcSonavoQuasar(std::optional<RcInputDevice> device = {},
                                telvana::sys::Clock& clock = telvana::sys::SteadyClock::instance())
        : CSrcRcLowByte(RcKind::SonavoQuasar, std::move(device), clock) {}
};

class CSrcRcUsbAl5000 final : public CSrcRcLowByte {
public:
    explicit CSrcRcUsbAl5000(std::optional<RcInputDevice> device = {},
                             telvana::sys::Clock& clock = telvana::sys::SteadyClock::instance())
        : CSrcRcLowByte(RcKind::UsbAl5000, std::move(device), clock) {}
};

class CSrcRcVistavue_EM28x0 final : public CSrcRcLowByte {
public:
    explicit CSrcRcVistavue_EM28x0(std::optional<RcInputDevice> device = {},
                                   telvana::sys::Clock& clock = telvana::sys::SteadyClock::instance())
        : CSrcRcLowByte(RcKind::Em28x0, std::move(device), clock) {}
};

class CSrcRcVistavue_XS final : public CSrcRcLowByte {
public:
    explicit CSrcRcVistavue_XS(std::optional<RcInputDevice> device = {},
                               telvana::sys::Clock& clock = telvana::sys::SteadyClock::instance())
        : CSrcRcLowByte(RcKind::Hybrid, std::move(device), clock) {}
};

class CSrcRcCx2388x final : public CSrcRcCore {
public:
    explicit CSrcRcCx2388x(std::optional<RcInputDevice> device = {},
                           telvana::sys::Clock& clock = telvana::sys::SteadyClock::instance())
        : CSrcRcCore(RcKind::Cx2388x, std::move(device), clock) {}

protected:
    uint8_t DecodeScan(const ScanEvent& scan) override;
};

// SAA713x cards: the remote type and the key register's layout follow the
// card's PCI subsystem id.
class CSrcRcSaa713xBda final : public CSrcRcCore {
public:
    explicit CSrcRcSaa713xBda(std::optional<RcInputDevice> device = {},
                              telvana::sys::Clock& clock = telvana::sys::SteadyClock::instance())
        : CSrcRcCore(RcKind::Saa713x, std::move(device), clock) {}

protected:
    bool Configure(const RcInputDevice& device) override;
    uint8_t DecodeScan(const ScanEvent& scan) override;

private:
    uint16_t subsystemId_ = 0;
};

// The cards of the Philips driver: a six-bit key code, always read with the
// standard table whatever remote the card came with.
class CSrcRcPhilipsDriver final : public CSrcRcCore {
public:
    explicit CSrcRcPhilipsDriver(std::optional<RcInputDevice> device = {},
                                 telvana::sys::Clock& clock = telvana::sys::SteadyClock::instance())
        : CSrcRcCore(RcKind::PhilipsDriver, std::move(device), clock) {}

protected:
    uint8_t DecodeScan(const ScanEvent& scan) override;
};

// The USB DVB-T receiver: its rc-core device when the kernel drives it,
// otherwise the Irvane library. The remote type follows the NEC address of
// each key (two remotes ship with the receiver).
class CSrcRcUsbDvbT final : public CSrcRcCore {
public:
    explicit CSrcRcUsbDvbT(std::optional<RcInputDevice> device = {}, std::string irvanePath = IrvaneModule::defaultPath(),
                           telvana::sys::Clock& clock = telvana::sys::SteadyClock::instance());
    ~CSrcRcUsbDvbT() override;

    uint8_t GetCurrentKeyCode() override;
    // Whether the receiver is there: its rc-core device, else Irvane's answer.
    bool IsPresent();
    bool ReadsThroughIrvane() const { return !Device() && irvane_.loaded(); }

protected:
    bool OpenHardware() override;
    bool ReadWaits() const override { return !ReadsThroughIrvane(); }
    uint8_t DecodeScan(const ScanEvent& scan) override;

private:
    uint8_t DecodeValue(uint32_t value);

    std::string irvanePath_;
    IrvaneModule irvane_;
};

} // namespace rekon
