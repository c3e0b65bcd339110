#pragma once
// A telvana-cli command: one file per command (command_<name>.cpp) defines a
// `Command` and adds it to the table in main.cpp.
#include "utilon/nxdvr_stream_desc.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace telvana::cli {

struct Command {
    const char* name;
    const char* synopsis;     // "NAME ARGS..." as shown in --help
    const char* description;  // one line for --help
    // argv[0] is the command name. Returns the process exit status: 0 on
    // success, 1 on failure (after one clear line on stderr), 2 on bad usage.
    int (*run)(int argc, char** argv);
};

// Parses the whole of `text` as a number in `base` (0: decimal, 0x hex or
// 0 octal). False when anything but digits is left over.
bool parseNumber(const char* text, long* value, int base = 10);

// Prints "telvana-cli: <message>" on stderr and returns 1.
int fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints "stream <label> 0x<pid>" for each present PID of a recording or
// service: pmt and pcr first when asked, then video, the audio and AC-3
// slots (and subtitle slots when asked), then teletext.
void printStreamPids(const _NXDVRSTREAMDESC& desc, bool withTablesAndSubtitles);

// The recording kinds of a comma-separated list of tsp (.TSP), ts (.TS) and
// es (.M2V, .MP2, .AC3); 0 when a name is not a kind (command_record.cpp).
uint32_t parseKinds(std::string_view list);

} // namespace telvana::cli
