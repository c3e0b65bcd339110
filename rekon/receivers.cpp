/*
 * Maps each receiver kind to the source class that reads it and builds the two views the program
 * needs. listReceivers reports what is present without starting anything, while startReceivers
 * constructs sources and keeps those whose Init succeeds. Both walk rcKinds() for the evdev kinds,
 * then add the Irvane library, the HID receiver and MIDI inputs.
 */
#include "rekon/receivers.h"

#include "rekon/sources/hid_source.h"
#include "rekon/sources/midi_source.h"
#include "rekon/sources/rc_core_sources.h"

#include <algorithm>

namespace rekon {

namespace {

// Only the USB DVB-T kind takes the library path; the device, empty or given, is moved into the
// source, and a kind outside the switch yields a null source.
std::unique_ptr<CSrcRcCore> makeRcSource(RcKind kind, std::optional<RcInputDevice> device, const std::string& irvanePath) {
    switch (kind) {
    case RcKind::SonavoQuasar: return std::make_unique<CSrcRcSonavoQuasar>(std::move(device));
    case RcKind::UsbAl5000: return std::make_unique<CSrcRcUsbAl5000>(std::move(device));
    case RcKind::Cx2388x: return std::make_unique<CSrcRcCx2388x>(std::move(device));
    case RcKind::Em28x0: return std::make_unique<CSrcRcVistavue_EM28x0>(std::move(device));
    case RcKind::Saa713x: return std::make_unique<CSrcRcSaa713xBda>(std::move(device));
    case RcKind::PhilipsDriver: return std::make_unique<CSrcRcPhilipsDriver>(std::move(device));
    case RcKind::UsbDvbT: return std::make_unique<CSrcRcUsbDvbT>(std::move(device), irvanePath);
    case RcKind::Hybrid: return std::make_unique<CSrcRcVistavue_XS>(std::move(device));
    }
    return nullptr;
}

// A device given by hand stands for a card of its kind that the kind accepts.
RcInputDevice givenDevice(RcKind kind, const std::string& path) {
    RcInputDevice device;
    device.eventNode = path;
    device.driver = "given";
    // Only the Saa713x and PhilipsDriver kinds get a PCI bus and subsystem ids; every other kind
    // carries just the node and the driver text "given".
    if (kind == RcKind::Saa713x || kind == RcKind::PhilipsDriver) {
        device.bus = DeviceBus::Pci;
        device.subsystemVendor = 0xF1C0;
        device.subsystemId = kind == RcKind::Saa713x ? 0x1154 : 0x1142;
    }
    return device;
}

// An empty option picks the path derived from the program's own location.
std::string irvanePathOf(const ReceiverOptions& options) {
    return options.irvanePath.empty() ? IrvaneModule::defaultPath() : options.irvanePath;
}

} // namespace

const char* receiverText(uint32_t receiverFlag) {
    switch (receiverFlag) {
    case RCV_PHILIPS: return "Vistavue Cedar/Elm TV";
    case RCV_EM28X0: return "Vistavue Alder/Birch USB";
    case RCV_QUASAR: return "Sonavo Quasar 7.1";
    case RCV_USBDVBT: return "Vistavue Juniper\u00b2";
    case RCV_MIDI: return "MIDI in (channel 16)";
    case RCV_FWMIDI: return "Sonavo Pulsar Firewire";
    case RCV_AL5000: return "Vistavue Cedar/Fir USB";
    case RCV_SAA713X: return "Vistavue Birch PCI";
    case RCV_CX2388X: return "Vistavue Hazel DVB-T";
    case RCV_HID: return "USB Receiver";
    case RCV_HYBRID: return "Vistavue Hybrid Larch USB";
    default: return "?";
    }
}

// Kinds are the outer loop, so results come grouped in rcKinds() order, and a device that matches
// two kinds appears once for each.
std::vector<FoundReceiver> listReceivers(const ReceiverOptions& options) {
    std::vector<FoundReceiver> found;
    const std::vector<RcInputDevice> devices = findRcInputDevices();
    for (const RcKindInfo& kind : rcKinds())
        for (const RcInputDevice& device : devices)
            if (rcDeviceMatches(kind.kind, device))
                found.push_back({kind.receiverFlag, device.eventNode + " (" + device.driver + ")"});
    const bool usbDvbTFound = std::any_of(found.begin(), found.end(), [](const FoundReceiver& receiver) {
        return receiver.flag == RCV_USBDVBT;
    });
    // The library is probed only when no evdev node already counted as a USB DVB-T receiver, so
    // that receiver is not listed twice.
    if (!usbDvbTFound) {
        IrvaneModule irvane;
        if (irvane.load(irvanePathOf(options)) && irvane.DevicePresent())
            found.push_back({RCV_USBDVBT, irvanePathOf(options)});
    }
    if (const std::optional<HidrawDevice> hid = findHidReceiver()) found.push_back({RCV_HID, hid->node});
    const std::vector<std::string>& fireWireNames = CSrcMidiFireWire::RemoteInputNames();
    // An input counts as the FireWire remote when its name ends with one of that source's names:
    // an input "2: Foo Remote" with a listed name "Foo Remote" gives RCV_FWMIDI, and any other
    // input gives RCV_MIDI.
    for (const std::string& input : midiInputNames()) {
        const bool fireWire = std::any_of(fireWireNames.begin(), fireWireNames.end(), [&](const std::string& name) {
            return input.size() >= name.size() && input.compare(input.size() - name.size(), name.size(), name) == 0;
        });
        found.push_back({fireWire ? uint32_t(RCV_FWMIDI) : uint32_t(RCV_MIDI), input});
    }
    return found;
}

std::vector<std::unique_ptr<CSrc>> startReceivers(const ReceiverOptions& options, void* userData,
                                                  ReceiverCallback callback) {
    std::vector<std::unique_ptr<CSrc>> started;
    // A source whose Init fails is dropped and destroyed here, so the result holds only started
    // sources, in creation order.
    auto keep = [&](std::unique_ptr<CSrc> source) {
        if (source && source->Init(userData, callback)) started.push_back(std::move(source));
    };
    for (const auto& [kind, path] : options.givenDevices) {
        auto source = makeRcSource(kind, givenDevice(kind, path), irvanePathOf(options));
        source->SetDisableKey0(options.disableKey0);
        keep(std::move(source));
    }
    // Devices given by hand replace the search entirely: no FireWire, HID or MIDI source is tried
    // then, even when a MIDI input was named.
    if (!options.givenDevices.empty()) return started;

    keep(std::make_unique<CSrcMidiFireWire>());
    for (const RcKindInfo& kind : rcKinds()) {
        // Every kind is tried with no device passed; keep drops those whose Init fails.
        auto source = makeRcSource(kind.kind, std::nullopt, irvanePathOf(options));
        source->SetDisableKey0(options.disableKey0);
        keep(std::move(source));
    }
    keep(std::make_unique<CSrcHid>());
    // The general MIDI source exists only when an input was named; its channel is zero-based, 15
    // unless set.
    if (!options.midiDevice.empty()) {
        auto midi = std::make_unique<CSrcMidi>(options.midiDevice);
        midi->SetChannel(options.midiChannel);
        keep(std::move(midi));
    }
    return started;
}

} // namespace rekon
