// telvana-cli devices: lists the receivers in the order Telvana numbers them
// (USB, file input, tuner card); the number is what --device takes.
#include "tools/telvana-cli/command.h"
#include "tools/telvana-cli/stream_session.h"

#include <cstdio>

namespace telvana::cli {
namespace {

const char* KindName(int kind) {
    switch (kind) {
    case strevan::kDeviceKindUsb: return "USB receiver";
    case strevan::kDeviceKindTunerCard: return "tuner card";
    case strevan::kDeviceKindFileInput: return "file input";
    default: return "unknown";
    }
}

int runDevices(int argc, char** argv) {
    StreamOptions options;
    if (const int status = ParseStreamOptions(argc, argv, options); status >= 0) return status;
    if (!options.rest.empty()) return fail("devices takes no arguments besides the common options"), 2;
    StreamSession session;
    if (!session.Open(options)) return 1;
    session.Source().Explore();
    int count = 0, current = -1;
    const _NXSS_DEVICE_TRANSPORT_INFO* table = session.Source().GetServerInfo(&count, &current);
    for (int i = 0; i < count; ++i) {
        const _NXSS_DEVICE_TRANSPORT_INFO& entry = table[i];
        std::printf("%d  %s%s  (%s, %s)\n", i, entry.name, entry.suffix, KindName(entry.kind),
                    entry.tuner_letter == 'S' ? "satellite" : "terrestrial");
    }
    if (count == 0) std::printf("no receiver found\n");
    std::printf("file-input recordings: %s\n", session.TsPath().c_str());
    return 0;
}

} // namespace

extern const Command kDevicesCommand = {"devices", "devices [OPTS]",
                                        "list the receivers; OPTS of the receiver commands: --home DIR --ts-path DIR --device N --text-table T", runDevices};

} // namespace telvana::cli
