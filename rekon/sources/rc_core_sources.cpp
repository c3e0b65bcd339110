/*
 * Rc-core receivers as polling sources. OpenHardware uses the given device or finds the first
 * matching one, lets the kind Configure it, and opens it through OpenReader. OpenReader tries the
 * evdev node first and otherwise the LIRC node in scan-code mode, wrapping the descriptor in a
 * ScanCodeReader with the matching parser. GetCurrentKeyCode waits on that reader for up to one
 * poll interval and hands any scan to the kind's DecodeScan. The USB DVB-T source falls back to
 * the Irvane library when it has no rc-core device. Its decoding also updates the remote type from
 * each key's address.
 */
#include "rekon/sources/rc_core_sources.h"

#include "rekon/rekon_log.h"
#include "rekon/sources/key_decoders.h"

#include <fcntl.h>
#include <linux/lirc.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace rekon {

// rcKindInfo supplies the name, poll interval and starting remote type that are passed to
// CSrcPoll.
CSrcRcCore::CSrcRcCore(RcKind kind, std::optional<RcInputDevice> device, telvana::sys::Clock& clock)
    : CSrcPoll(rcKindInfo(kind).name, rcKindInfo(kind).pollIntervalMs, rcKindInfo(kind).remoteType, clock),
      kind_(kind), device_(std::move(device)) {}

// The thread is stopped first, then the reader that uses fd_ is destroyed, and only then is the
// descriptor closed.
CSrcRcCore::~CSrcRcCore() {
    StopThread();
    reader_.reset();
    if (fd_ >= 0) ::close(fd_);
}

bool CSrcRcCore::OpenHardware() {
    if (!device_) {
        for (const RcInputDevice& candidate : findRcInputDevices()) {
            if (rcDeviceMatches(kind_, candidate)) {
                device_ = candidate;
                break;
            }
        }
    }
    // Clearing device_ on failure keeps Device() empty, so a later attempt searches again. The USB
    // DVB-T source relies on this to read through Irvane.
    if (!device_ || !Configure(*device_)) {
        device_.reset();
        return false;
    }
    if (!OpenReader(*device_)) {
        log("%s: cannot open %s", Name(), device_->eventNode.c_str());
        device_.reset();
        return false;
    }
    return true;
}

bool CSrcRcCore::OpenReader(const RcInputDevice& device) {
    fd_ = ::open(device.eventNode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0) {
        reader_ = std::make_unique<ScanCodeReader>(fd_, std::make_unique<EvdevScanParser>());
        return true;
    }
    // fd_ is already -1 from the failed evdev open, so returning here leaves nothing open.
    if (device.lircNode.empty()) return false;
    fd_ = ::open(device.lircNode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return false;
    // Without scan-code mode the node would deliver raw pulse timings.
    uint32_t mode = LIRC_MODE_SCANCODE;
    if (::ioctl(fd_, LIRC_SET_REC_MODE, &mode) != 0) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    reader_ = std::make_unique<ScanCodeReader>(fd_, std::make_unique<LircScanParser>());
    return true;
}

uint8_t CSrcRcCore::GetCurrentKeyCode() {
    if (!reader_) return kRawNothing;
    // next() returns when a scan arrives, when the quit event fires or when the poll interval
    // ends. Anything but a scan gives nothing.
    const std::optional<ScanEvent> scan = reader_->next(QuitEvent(), PollIntervalMs());
    return scan ? DecodeScan(*scan) : kRawNothing;
}

uint8_t CSrcRcLowByte::DecodeScan(const ScanEvent& scan) { return decodeLowByteScan(scan); }

uint8_t CSrcRcCx2388x::DecodeScan(const ScanEvent& scan) { return decodeCx2388xScan(scan); }

bool CSrcRcSaa713xBda::Configure(const RcInputDevice& device) {
    // The subsystem id is taken after withSaa713xAliases. An id without a remote type refuses the
    // card, and OpenHardware then fails.
    const RcInputDevice card = withSaa713xAliases(device);
    const int type = saa713xRemoteType(card.subsystemId);
    if (type == RCTYPE_NONE) return false;
    subsystemId_ = card.subsystemId;
    SetRemoteType(type);
    return true;
}

uint8_t CSrcRcSaa713xBda::DecodeScan(const ScanEvent& scan) {
    if (scan.repeat) return kRawRepeat;
    return decodeSaa713xValue(scan.scancode, subsystemId_, DisableKey0());
}

uint8_t CSrcRcPhilipsDriver::DecodeScan(const ScanEvent& scan) {
    if (scan.repeat) return kRawRepeat;
    // Only the low six bits are used: a scan code of 0x1C5 gives key 5.
    const auto code = static_cast<uint8_t>(scan.scancode & 0x3F);
    return code == 0 && DisableKey0() ? kRawNothing : code;
}

CSrcRcUsbDvbT::CSrcRcUsbDvbT(std::optional<RcInputDevice> device, std::string irvanePath, telvana::sys::Clock& clock)
    : CSrcRcCore(RcKind::UsbDvbT, std::move(device), clock), irvanePath_(std::move(irvanePath)) {}

CSrcRcUsbDvbT::~CSrcRcUsbDvbT() {
    // The library is unloaded only once the thread that calls it is gone.
    StopThread();
    irvane_.unload();
}

bool CSrcRcUsbDvbT::IsPresent() {
    // The order is: a known device, then a search for an rc-core device, then the Irvane library.
    // After a successful load the library stays loaded even when it reports no device.
    if (Device()) return true;
    for (const RcInputDevice& candidate : findRcInputDevices())
        if (rcDeviceMatches(RcKind::UsbDvbT, candidate)) return true;
    if (!irvane_.loaded() && !irvane_.load(irvanePath_)) return false;
    return irvane_.DevicePresent() != 0;
}

bool CSrcRcUsbDvbT::OpenHardware() {
    if (CSrcRcCore::OpenHardware()) return true;
    // This runs only when the rc-core path fails. A library that reports no device is unloaded, so
    // ReadsThroughIrvane stays false.
    if (!irvane_.loaded() && !irvane_.load(irvanePath_)) return false;
    if (irvane_.DevicePresent()) return true;
    irvane_.unload();
    return false;
}

uint8_t CSrcRcUsbDvbT::GetCurrentKeyCode() {
    // Irvane's int answer is reinterpreted: -1 becomes 0xFFFFFFFF, which decodes as nothing.
    if (ReadsThroughIrvane()) return DecodeValue(static_cast<uint32_t>(irvane_.getKey()));
    return CSrcRcCore::GetCurrentKeyCode();
}

uint8_t CSrcRcUsbDvbT::DecodeScan(const ScanEvent& scan) {
    // A repeat scan becomes the receiver's repeat value, so decodeUsbDvbTValue answers kRawRepeat.
    return DecodeValue(scan.repeat ? 0xFFFF00FF : necValueFromScancode(scan.scancode));
}

uint8_t CSrcRcUsbDvbT::DecodeValue(uint32_t value) {
    // The current type is passed in and written back, so it changes only for keys from a known
    // address. Example: 0x866B0005 sets RCTYPE_STD_ALT and gives code 5.
    int type = RemoteType();
    const uint8_t code = decodeUsbDvbTValue(value, type);
    SetRemoteType(type);
    return code;
}

} // namespace rekon
