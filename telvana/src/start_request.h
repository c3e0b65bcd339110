#pragma once
// What telvana's command line asks of a start: "/exit" ends a running
// Telvana (or, with none running, this start); "/uninstall" removes the
// filter modules' registration; "/cmd N [P]" hands numbered command N
// (with the integer P) to the running Telvana. Each counts only as a whole
// argument: a file or folder name that merely holds the word
// ("/home/me/exit-clips", "/srv/uninstall.log") asks nothing.
#include "telvana/src/commands.h"

#include <optional>
#include <string>
#include <string_view>

namespace telvana::app {

struct StartRequest {
    bool exit = false;
    bool uninstall = false;
    std::optional<NumberedCommand> command;
    // Why the command line was refused (a malformed "/cmd"); empty when not.
    std::string refusal;
};

// argv[0] is the program and is not read.
StartRequest ReadStartRequest(int argc, const char* const* argv);

// A whole decimal integer that fits an int ("-3", "90"); nothing else.
std::optional<int> ReadInteger(std::string_view text);

// The line a later start sends for a command, and the first process's
// reading of a line, which trusts no sender: nullopt unless the line is
// exactly such a command.
std::string CommandMessage(const NumberedCommand& command);
std::optional<NumberedCommand> ReadCommandMessage(std::string_view line);

} // namespace telvana::app
