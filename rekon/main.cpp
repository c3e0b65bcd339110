// rekon: the remote-control receiver program. Today it finds the receivers
// and traces their keys, for users setting up a remote; the resident program
// with command sets, execution and the editor comes later.
//
//   rekon --list-receivers          the receivers found on this machine
//   rekon --trace [options]         each key id as it arrives, until SIGINT/SIGTERM
//     --evdev PATH=KIND             read PATH (an rc-core event node) as a KIND receiver
//                                   instead of searching: quasar, al5000, cx2388x, em28x0,
//                                   saa713x, philips, usbdvbt, hybrid
//     --midi NAME                   also read the MIDI input NAME
//     --midi-channel N              its channel, 1-16 (default 16)
//     --disable-key-0               drop key code 0 on the cards that send it by mistake
//   rekon --device-info DEVICE      identification and driver of a device node or sysfs path
//   rekon --find-device video|tuner|receiver NAME
//                                   the capture or DVB device of that friendly name
#include "rekon/device_info/driver_info.h"
#include "rekon/device_info/find_filter.h"
#include "rekon/key_ids.h"
#include "rekon/receivers.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

using rekon::CSrc;
using rekon::KeyId;

void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: rekon --list-receivers\n"
                 "       rekon --trace [--evdev PATH=KIND]... [--midi NAME] [--midi-channel 1-16] [--disable-key-0]\n"
                 "       rekon --device-info DEVICE\n"
                 "       rekon --find-device video|tuner|receiver NAME\n"
                 "The resident program (command sets, tray, editor) is not part of this version.\n");
}

int traceKey(void*, CSrc* source, KeyId keyId) {
    // Sources deliver one key at a time (CSrc serialises the callback).
    std::printf("key %u %s\n", keyId, source->Name());
    std::fflush(stdout);
    return 1;
}

int printReceivers(const rekon::ReceiverOptions& options) {
    const auto found = rekon::listReceivers(options);
    if (found.empty()) {
        std::printf("no remote-control receiver found\n");
        return 0;
    }
    for (const rekon::FoundReceiver& receiver : found)
        std::printf("0x%04X %s: %s\n", receiver.flag, rekon::receiverText(receiver.flag), receiver.where.c_str());
    return 0;
}

int trace(const rekon::ReceiverOptions& options) {
    // The sources' threads inherit this mask, so the signals reach sigwait alone.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    auto sources = rekon::startReceivers(options, nullptr, traceKey);
    if (sources.empty()) {
        std::fprintf(stderr, "rekon: no remote-control receiver found\n");
        return 1;
    }
    for (const auto& source : sources) std::fprintf(stderr, "rekon: tracing %s\n", source->Name());
    int signal = 0;
    sigwait(&stopSignals, &signal);
    sources.clear(); // stops and joins every source
    return 0;
}

int printDeviceInfo(const std::string& device) {
    rekon::CGraphDriverInfo info;
    if (!rekon::CGraphDriverInfo::QueryDriverInfo(device, info)) {
        std::fprintf(stderr, "rekon: no driver information for %s\n", device.c_str());
        return 1;
    }
    const std::pair<const char*, const std::string*> fields[] = {
        {"Device", &info.szDeviceName},         {"Hardware id", &info.szHardwareId},
        {"Service", &info.szService},           {"Class", &info.szClassSubkey},
        {"Manufacturer", &info.szManufacturer}, {"Driver file", &info.szInfDriverFile},
        {"Driver version", &info.szInfDriverVersion}, {"Driver date", &info.szInfDriverDate},
        {"Driver", &info.szInfDriverDesc},      {"Provider", &info.szInfProviderName},
    };
    for (const auto& [name, value] : fields) std::printf("%s: %s\n", name, value->c_str());
    std::printf("Bus: %d\nVendor: 0x%04X\nDevice: 0x%04X\nSubsystem: 0x%08X\n", info.bus, info.vendorId,
                info.deviceId, info.subsystemId);
    return 0;
}

int findDevice(const std::string& category, const std::string& name) {
    rekon::DeviceCategory wanted;
    if (category == "video") wanted = rekon::DeviceCategory::VideoInput;
    else if (category == "tuner") wanted = rekon::DeviceCategory::NetworkTuner;
    else if (category == "receiver") wanted = rekon::DeviceCategory::ReceiverComponent;
    else {
        usage(stderr);
        return 2;
    }
    rekon::FoundDevice found;
    if (!rekon::CGraphBase::FindFilter(wanted, name, found)) {
        std::fprintf(stderr, "rekon: no %s device named \"%s\"\n", category.c_str(), name.c_str());
        return 1;
    }
    std::printf("%s\n", found.node.c_str());
    return 0;
}

bool parseGivenDevice(const char* text, rekon::ReceiverOptions& options) {
    const char* equals = std::strrchr(text, '=');
    if (!equals) return false;
    const rekon::RcKindInfo* kind = rekon::rcKindByOption(equals + 1);
    if (!kind) return false;
    options.givenDevices.emplace_back(kind->kind, std::string(text, equals));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    enum class Mode { None, List, Trace } mode = Mode::None;
    rekon::ReceiverOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--list-receivers") {
            mode = Mode::List;
        } else if (argument == "--trace") {
            mode = Mode::Trace;
        } else if (argument == "--evdev" && hasValue && parseGivenDevice(argv[i + 1], options)) {
            ++i;
        } else if (argument == "--midi" && hasValue) {
            options.midiDevice = argv[++i];
        } else if (argument == "--midi-channel" && hasValue) {
            const int channel = std::atoi(argv[++i]);
            if (channel < 1 || channel > 16) {
                usage(stderr);
                return 2;
            }
            options.midiChannel = channel - 1;
        } else if (argument == "--device-info" && hasValue) {
            return printDeviceInfo(argv[i + 1]);
        } else if (argument == "--find-device" && i + 2 < argc) {
            return findDevice(argv[i + 1], argv[i + 2]);
        } else if (argument == "--disable-key-0") {
            options.disableKey0 = true;
        } else if (argument == "--help" || argument == "-h") {
            usage(stdout);
            return 0;
        } else {
            usage(stderr);
            return 2;
        }
    }
    switch (mode) {
    case Mode::List: return printReceivers(options);
    case Mode::Trace: return trace(options);
    case Mode::None: break;
    }
    usage(stdout);
    return 0;
}
