#pragma once
// Small helpers shared by the test programs of every subsystem: running
// outside programs (ffmpeg, ffprobe, python3, our own tools) and reading or
// writing whole files. Test-only; header-only.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace telvana::testsupport {

struct CommandResult {
    int exitCode = -1; // -1 when the command could not run or was killed
    std::string output; // its standard output
};

// Runs `command` through /bin/sh and collects its standard output.
inline CommandResult runCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
    const int status = ::pclose(pipe);
    result.exitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Standard output of `command`; empty when it could not run.
inline std::string commandOutput(const std::string& command) { return runCommand(command).output; }

// Exit status of `command` with its output thrown away.
inline int runQuietly(const std::string& command) {
    return runCommand("(" + command + ") >/dev/null 2>&1").exitCode;
}

// True when `program` is found on the PATH.
inline bool programAvailable(const std::string& program) {
    return runQuietly("command -v " + program) == 0;
}

#ifdef TELVANA_BINARY_DIR
// A program of ours in the build tree's bin/ folder.
inline std::filesystem::path builtProgram(const std::string& name) {
    return std::filesystem::path(TELVANA_BINARY_DIR) / "bin" / name;
}
#endif

inline std::string readFileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

inline std::vector<uint8_t> readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFileText(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

} // namespace telvana::testsupport
