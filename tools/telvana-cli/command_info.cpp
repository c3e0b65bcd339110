// telvana-cli info FILE: what a TS or TSP recording holds, read from its
// block headers alone, so a file can be judged without playing it.
#include "tools/telvana-cli/command.h"
#include "utilon/tsp_file.h"

#include <cstdio>

namespace telvana::cli {
namespace {

void printPid(const char* label, uint32_t pid) {
    if (NxDvrPidPresent(pid)) std::printf("stream %s 0x%04x\n", label, pid);
}

int runInfo(int argc, char** argv) {
    if (argc != 2) return 2;
    const char* name = argv[1];
    _NXDVRTSPFILEINFO info{};
    TspHandle file = OpenReadTspFile(nullptr, name, 0, nullptr, nullptr);
    if (file == TSP_INVALID_HANDLE) return fail("cannot open %s", name);
    const bool whole = GetFileInfoTspFile(nullptr, file, &info);
    CloseTspFile(nullptr, &file);
    if (!whole) return fail("%s is not a whole recording (blocks, magic or sequence broken)", name);

    const _NXDVRSTREAMDESC& desc = info.desc;
    std::printf("file %s\n", name);
    std::printf("duration_ms %u\n", info.durationMs);
    std::printf("blocks %u\n", info.numPackets);
    std::printf("ring %s\n", info.wrapped ? "wrapped" : "linear");
    std::printf("sequence %u..%u\n", info.oldestSeq, info.newestSeq);
    if (info.noDescInHeader) {
        std::printf("streams unknown\n");
        return 0;
    }
    // Block headers carry PIDs only; a name and number come from elsewhere.
    if (desc.serviceId != 0)
        std::printf("service %u \"%.*s\"\n", desc.serviceId, int(sizeof desc.serviceName), desc.serviceName);
    printPid("pmt", desc.pmtPid);
    printPid("pcr", desc.pcrPid);
    printPid("video", desc.videoPid);
    for (int slot = 0; slot < NXDVR_AUDIO_SLOTS; ++slot) {
        char label[16];
        std::snprintf(label, sizeof label, "mp2-%d", slot);
        printPid(label, desc.audioPid[slot]);
        std::snprintf(label, sizeof label, "ac3-%d", slot);
        printPid(label, desc.ac3Pid[slot]);
        std::snprintf(label, sizeof label, "subtitle-%d", slot);
        printPid(label, desc.subtitlePid[slot]);
    }
    printPid("teletext", desc.teletextPid);
    return 0;
}

} // namespace

extern const Command kInfoCommand;
const Command kInfoCommand{"info", "info FILE", "duration, ring state and streams of a TS or TSP recording",
                           runInfo};

} // namespace telvana::cli
