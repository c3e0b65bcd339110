// telvana-cli services: prints the channel list the last scan stored.
#include "tools/telvana-cli/command.h"
#include "tools/telvana-cli/stream_session.h"

#include <cstdio>

namespace telvana::cli {
namespace {

int runServices(int argc, char** argv) {
    StreamOptions options;
    if (const int status = ParseStreamOptions(argc, argv, options); status >= 0) return status;
    if (!options.rest.empty()) return fail("services takes no arguments besides the common options"), 2;
    StreamSession session;
    if (!session.Open(options) || !session.Connect()) return 1;
    int count = 0;
    const SERVICE_DESCR* services = session.Source().GetFullChannelList(&count);
    if (count == 0) return fail("the channel list is empty: run 'telvana-cli scan' first");
    std::printf("%-4s %-24s %-16s %-6s %-6s %-6s %-9s %s\n", "#", "name", "provider", "sid", "tsid", "onid",
                "kHz", "type");
    for (int i = 0; i < count; ++i) {
        const SERVICE_DESCR& s = services[i];
        std::printf("%-4d %-24s %-16s 0x%04x 0x%04x 0x%04x %-9u %u%s\n", i, DisplayName(s.service_name).c_str(),
                    DisplayName(s.provider_name).c_str(), s.service_id, s.transport_stream_id,
                    s.original_network_id, s.frequency, s.service_type, (s.sdt_flags & 1) ? " scrambled" : "");
    }
    return 0;
}

} // namespace

extern const Command kServicesCommand = {"services", "services [OPTS]",
                                         "print the channel list of the last scan", runServices};

} // namespace telvana::cli
