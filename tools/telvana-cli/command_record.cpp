// telvana-cli record: records a tuned service for a number of seconds as the
// application does: the stream source's live packets go to the kernel,
// whose recorder writes the chosen kinds next to each other.
#include "korvex/korvex.h"
#include "korvex/korvex_playback.h"
#include "korvex/recording_kinds.h"
#include "tools/telvana-cli/command.h"
#include "tools/telvana-cli/stream_session.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace telvana::cli {

using namespace telvana::korvex;

// 0 when a name is not a kind.
uint32_t parseKinds(std::string_view list) {
    uint32_t kinds = 0;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view name = list.substr(0, comma);
        if (name == "tsp") kinds |= NXDVR_KIND_TSP;
        else if (name == "ts") kinds |= NXDVR_KIND_TS;
        else if (name == "es") kinds |= NXDVR_KIND_VIDEO | NXDVR_KIND_MPEG_AUDIO | NXDVR_KIND_AC3;
        else return 0;
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return kinds;
}

namespace {

constexpr long kTuneSeconds = 20;

void printUsage(std::FILE* out) {
    std::fprintf(out, "Usage: telvana-cli record N SECONDS OUT [--kinds K,...] [OPTS]\n"
                      "  N           service number of the channel list (see 'telvana-cli services')\n"
                      "  SECONDS     how long to record, 1..86400\n"
                      "  OUT         path of the recording without extension; each kind adds its own\n"
                      "  --kinds K   comma-separated: tsp (.TSP), ts (.TS), es (.M2V, .MP2, .AC3);\n"
                      "              default tsp\n"
                      "  OPTS        --home DIR, --ts-path DIR, --device N\n");
}

int runServiceRecord(const StreamOptions& options, int wanted, long seconds, const std::string& base,
                     uint32_t kinds) {
    korvex::LiveLink live;
    StreamSession session;
    static constexpr _NXDVRSELDECODERINFO kNoDecoding = {-1, -1, -1, 0};
    session.live = &live;
    session.liveSelection = &kNoDecoding;
    if (!session.Open(options) || !session.Connect()) return 1;
    KernelRun run{session};
    if (NxDvrStart(nullptr, nullptr, 0, 0, 0, nullptr, nullptr) < 0) return fail("record: the kernel does not start");
    run.started = true;
    const _NXDVRRECORDERPARAMS params{0, 0, 0, 0}; // no time-shift, no tiles: one file per kind
    if (NxDvrSetupRecorder(&params) < 0) return fail("record: the kernel has no recorder");
    live.SetFeeding(true);
    session.onTimer = [] { NxDvrTimer100ms(); };

    SERVICE_DESCR service;
    if (!session.TuneService(wanted, std::chrono::seconds(kTuneSeconds), &service)) return 1;
    if (NxDvrRec(base.c_str(), 0, kinds, &live.Description()) < 0) return fail("record: the recorder refuses %s", base.c_str());

    // Nothing ends the recording early: the time is the file-input device's
    // paced playing, ticked as the application's timer.
    session.Pump([] { return false; }, std::chrono::seconds(seconds));
    _NXDVRRECSTATUS status{};
    NxDvrGetRecStatus(&status);
    _NXDVRRECWRITEERROR failed[4 + 2 * NXDVR_AUDIO_SLOTS] = {}; // every writer there is
    uint32_t failedCount = 0;
    NxDvrGetRecWriteErrors(failed, std::size(failed), &failedCount);
    if (NxDvrRecStop() < 0) return fail("record: the recording of %s does not stop", base.c_str());
    // Each file that stopped short is named: a full disk stops them all.
    for (uint32_t i = 0; i < failedCount && i < std::size(failed); ++i) {
        const std::string slot = failed[i].slot ? " of audio slot " + std::to_string(failed[i].slot) : "";
        fail("record: writing the %s file%s failed: %s", kindExtension(failed[i].kind), slot.c_str(),
             std::strerror(failed[i].osError));
    }
    if (failedCount != 0) return 1;

    bool allWritten = true;
    for (uint32_t kind = 1; kind <= NXDVR_KIND_AC3; kind <<= 1) {
        if (!(kinds & kind)) continue;
        std::string file;
        if (!formRecordingName(base.c_str(), 0, kind, file)) return fail("record: %s is too long", base.c_str());
        std::error_code error;
        const auto size = std::filesystem::file_size(file, error);
        if (error) {
            // A service without AC-3 (or MPEG audio) has nothing for that writer.
            if (kind & (NXDVR_KIND_MPEG_AUDIO | NXDVR_KIND_AC3)) continue;
            allWritten = false;
            std::fprintf(stderr, "telvana-cli: record: %s was not written\n", file.c_str());
            continue;
        }
        std::printf("%s %llu bytes\n", file.c_str(), static_cast<unsigned long long>(size));
    }
    std::printf("recorded \"%s\": %u ms\n", DisplayName(service.service_name).c_str(), status.recordingLengthMs);
    return allWritten ? 0 : 1;
}

int runRecord(int argc, char** argv) {
    StreamOptions options;
    if (const int status = ParseStreamOptions(argc, argv, options); status >= 0) return status;
    std::vector<const char*> positional;
    std::string kindList = "tsp";
    const int count = static_cast<int>(options.rest.size());
    for (int i = 0; i < count; ++i) {
        const std::string_view arg = options.rest[i];
        if (arg == "--help" || arg == "-h") {
            printUsage(stdout);
            return 0;
        }
        if (arg == "--kinds" && i + 1 < count) kindList = options.rest[++i];
        else if (!arg.starts_with("--")) positional.push_back(options.rest[i]);
        else {
            printUsage(stderr);
            return 2;
        }
    }
    if (positional.size() != 3) {
        printUsage(stderr);
        return 2;
    }
    long service = -1, seconds = 0;
    if (!parseNumber(positional[0], &service) || service < 0)
        return fail("record: service %s is not a number from 'telvana-cli services'", positional[0]), 2;
    if (!parseNumber(positional[1], &seconds) || seconds < 1 || seconds > 86400)
        return fail("record: %s is not a number of seconds 1..86400", positional[1]), 2;
    const uint32_t kinds = parseKinds(kindList);
    if (kinds == 0) return fail("record: kinds '%s' are not a list of tsp, ts, es", kindList.c_str()), 2;
    return runServiceRecord(options, static_cast<int>(service), seconds, positional[2], kinds);
}

} // namespace

extern const Command kRecordCommand;
const Command kRecordCommand = {"record", "record N SECONDS OUT [--kinds tsp,ts,es] [OPTS]",
                                "record service N for SECONDS to OUT.TSP, OUT.TS or elementary streams",
                                runRecord};

} // namespace telvana::cli
