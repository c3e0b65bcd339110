#include "telvana/src/start_request.h"

#include <charconv>
#include <vector>

namespace telvana::app {
namespace {

constexpr std::string_view kCommandRequest = "/cmd";

// The words after "/cmd": one or two integers and nothing more.
std::optional<NumberedCommand> ReadCommandWords(const std::vector<std::string_view>& words, std::string* why) {
    if (words.empty() || words.size() > 2) {
        *why = "/cmd takes a command number and at most one integer parameter: /cmd N [P]";
        return std::nullopt;
    }
    NumberedCommand command;
    const std::optional<int> code = ReadInteger(words[0]);
    if (!code) {
        *why = "/cmd: the command number must be an integer, not \"" + std::string(words[0]) + "\"";
        return std::nullopt;
    }
    command.code = *code;
    if (words.size() == 2) {
        const std::optional<int> value = ReadInteger(words[1]);
        if (!value) {
            *why = "/cmd: the parameter must be an integer, not \"" + std::string(words[1]) + "\"";
            return std::nullopt;
        }
        command.hasValue = true;
        command.value = *value;
    }
    return command;
}

} // namespace

std::optional<int> ReadInteger(std::string_view text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

StartRequest ReadStartRequest(int argc, const char* const* argv) {
    StartRequest request;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "/exit") request.exit = true;
        if (argument == "/uninstall") request.uninstall = true;
        if (argument == kCommandRequest) {
            // Everything after it belongs to the command.
            const std::vector<std::string_view> words(argv + i + 1, argv + argc);
            request.command = ReadCommandWords(words, &request.refusal);
            break;
        }
    }
    return request;
}

std::string CommandMessage(const NumberedCommand& command) {
    std::string message = std::string(kCommandRequest) + " " + std::to_string(command.code);
    if (command.hasValue) message += " " + std::to_string(command.value);
    return message;
}

std::optional<NumberedCommand> ReadCommandMessage(std::string_view line) {
    std::vector<std::string_view> words;
    // Split at every space, so that doubled or trailing spaces leave empty
    // words, which are no integers.
    for (size_t at = 0;;) {
        const size_t space = line.find(' ', at);
        words.push_back(line.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at));
        if (space == std::string_view::npos) break;
        at = space + 1;
    }
    if (words.empty() || words.front() != kCommandRequest) return std::nullopt;
    words.erase(words.begin());
    std::string ignored;
    return ReadCommandWords(words, &ignored);
}

} // namespace telvana::app
