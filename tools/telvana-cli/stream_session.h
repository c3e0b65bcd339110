#pragma once
// What the receiver commands (devices, scan, services, tune) share: their
// common options, the stream source with its receiver connected, and the
// 100 ms timer the application would run.
//
// Common options, accepted anywhere after the command name:
//   --home DIR      home folder (channel files, settings); sets TELVANA_HOME
//   --ts-path DIR   folder of the file-input device's recordings
//   --device N      receiver to use, as numbered by `devices` (default 0)
//   --text-table T  table of broadcast names without a selector byte: 8859-N,
//                   6937, utf-8 or default (8859-9); else the settings file's
//                   "Default Text Table" (epgorn/dvb_text.h)
//
// Settings: the commands read Telvana's own settings file. The settings
// store names its file after the running program, so on first use the
// command leaves <home>/telvana-cli.INI redirecting to telvana.INI (the
// store's documented INI/IniFile redirection).
#include "korvex/live_link.h"
#include "strevan/stream_source.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvana::cli {

struct StreamOptions {
    std::string home;
    std::string tsPath;
    int device = 0;
    std::optional<std::string> textTable; // checked by ParseStreamOptions
    std::vector<char*> rest; // what the command itself has to read
};

// Takes the common options out of argv (argv[0] is the command name).
// Returns -1 when all is well, else the exit status (after the message).
int ParseStreamOptions(int argc, char** argv, StreamOptions& options);

class StreamSession {
public:
    // Sets up the home folder and settings and creates the stream source;
    // false (after the message) on failure.
    bool Open(const StreamOptions& options);
    // Connects receiver options.device; false after the message when there
    // is none.
    bool Connect();
    strevan::CNxStreamSource& Source() { return *source_; }

    // Tunes service `wanted` of the channel list (through favourites list
    // 0, which a first-time user's channel list becomes) and waits up to
    // `limit` for its PMT; false after the message. *service: its entry.
    bool TuneService(int wanted, std::chrono::seconds limit, SERVICE_DESCR* service);
    const std::string& TsPath() const { return tsPath_; }

    // Runs Timer100ms every 100 ms until `done` says so or `limit` passes;
    // true when `done` did.
    bool Pump(const std::function<bool()>& done, std::chrono::seconds limit);
    // State codes in the order they came, and the callback for new ones.
    std::vector<int> codes;
    std::function<void(int)> onState;
    // Set before Open by the commands that run the kernel: the live link
    // that feeds it and hands it each service TuneService tunes (named as
    // DisplayName shows it, with `liveSelection`; null: the kernel's default
    // selection). TuneService then fails when the kernel refuses the service.
    korvex::LiveLink* live = nullptr;
    const _NXDVRSELDECODERINFO* liveSelection = nullptr;
    // Runs in Pump after the stream source's own 100 ms timer.
    std::function<void()> onTimer;

private:
    static void StateCallback(int code, void* context);
    void LinkKernel();
    std::unique_ptr<strevan::CNxStreamSource> source_;
    SERVICE_DESCR tuned_{};
    StreamOptions options_;
    std::string tsPath_;
};

// On every way out of a connected session: the stream source stops feeding
// the kernel before the kernel stops.
struct KernelRun {
    StreamSession& session;
    bool started = false;
    ~KernelRun();
};

// A broadcast name (length byte, characters as broadcast) for the terminal:
// decoded from its character table to UTF-8, then through
// utilon::printableText, so no control code reaches the terminal.
std::string DisplayName(const uint8_t* name);

// Makes `name` (a "Default Text Table" value) the process's default table of
// broadcast text; false, leaving the guide's default, when it names none.
bool ApplyTextTable(const char* name);

// The same name as the kernel's stream description keeps it: the bytes as
// broadcast, cut to the description's field.
std::string BroadcastName(const uint8_t* name);

} // namespace telvana::cli
