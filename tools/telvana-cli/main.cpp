// telvana-cli: the headless front end of Telvana. It drives the libraries as
// the application does, for users without a display and for tests.
#include "telvana_version.h"
#include "tools/telvana-cli/command.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

namespace telvana::cli {

bool parseNumber(const char* text, long* value, int base) {
    char* end = nullptr;
    *value = std::strtol(text, &end, base);
    return end != text && *end == 0;
}

void printStreamPids(const _NXDVRSTREAMDESC& desc, bool withTablesAndSubtitles) {
    const auto print = [](const char* label, uint32_t pid) {
        if (NxDvrPidPresent(pid)) std::printf("stream %s 0x%04x\n", label, pid);
    };
    if (withTablesAndSubtitles) {
        print("pmt", desc.pmtPid);
        print("pcr", desc.pcrPid);
    }
    print("video", desc.videoPid);
    for (int slot = 0; slot < NXDVR_AUDIO_SLOTS; ++slot) {
        char label[16];
        std::snprintf(label, sizeof label, "mp2-%d", slot);
        print(label, desc.audioPid[slot]);
        std::snprintf(label, sizeof label, "ac3-%d", slot);
        print(label, desc.ac3Pid[slot]);
        if (withTablesAndSubtitles) {
            std::snprintf(label, sizeof label, "subtitle-%d", slot);
            print(label, desc.subtitlePid[slot]);
        }
    }
    print("teletext", desc.teletextPid);
}

int fail(const char* format, ...) {
    std::fputs("telvana-cli: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    return 1;
}

// Each command's file defines its entry; add new commands to this table.
extern const Command kMpaDecodeCommand; // command_mpa_decode.cpp
extern const Command kDevicesCommand;   // command_devices.cpp
extern const Command kScanCommand;      // command_scan.cpp
extern const Command kServicesCommand;  // command_services.cpp
extern const Command kTuneCommand;      // command_tune.cpp
extern const Command kTeletextCommand;  // command_teletext.cpp
extern const Command kEpgCommand;       // command_epg.cpp
extern const Command kInfoCommand;      // command_info.cpp
extern const Command kRecordCommand;    // command_record.cpp
extern const Command kExportCommand;    // command_export.cpp
extern const Command kPlayCommand;      // command_play.cpp
extern const Command kWatchCommand;     // command_watch.cpp
extern const Command kTimersCommand;    // command_timers.cpp
extern const Command kScreenshotCommand; // command_screenshot.cpp
extern const Command kRecordingsCommand; // command_recordings.cpp
extern const Command kDeleteCommand;     // command_recordings.cpp
// Pointers, not copies: the entries live in other files, and copying them
// here would depend on the order in which files are initialised.
const Command* const kCommands[] = {
    &kMpaDecodeCommand, &kDevicesCommand, &kScanCommand, &kServicesCommand,
    &kTuneCommand,      &kTeletextCommand, &kEpgCommand, &kInfoCommand, &kRecordCommand, &kExportCommand,
    &kPlayCommand,      &kWatchCommand,    &kTimersCommand, &kScreenshotCommand, &kRecordingsCommand,
    &kDeleteCommand,
};

} // namespace telvana::cli

namespace {

using telvana::cli::Command;
using telvana::cli::kCommands;

void printHelp(std::FILE* out) {
    std::fprintf(out,
                 "Usage: telvana-cli [--help] [--version] COMMAND [ARGS...]\n"
                 "\n"
                 "Headless front end of Telvana, the digital-television receiver and recorder.\n"
                 "\n"
                 "Options:\n"
                 "  --help       show this text and exit\n"
                 "  --version    show the version and exit\n"
                 "\n"
                 "Commands:\n");
    for (const Command* command : kCommands) {
        std::fprintf(out, "  %-40s %s\n", command->synopsis, command->description);
    }
}

} // namespace

int main(int argc, char** argv) {
    // A file-size limit must end a write with EFBIG, which the command
    // reports, rather than kill the command halfway through a file.
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc < 2) {
        printHelp(stderr);
        return 2;
    }
    const std::string_view first = argv[1];
    if (first == "--help" || first == "-h" || first == "help") {
        printHelp(stdout);
        return 0;
    }
    if (first == "--version") {
        std::printf("telvana-cli %s\n", TELVANA_VERSION);
        return 0;
    }
    for (const Command* command : kCommands) {
        if (first == command->name) return command->run(argc - 1, argv + 1);
    }
    std::fprintf(stderr, "telvana-cli: unknown command '%s' (see --help)\n", argv[1]);
    return 2;
}
