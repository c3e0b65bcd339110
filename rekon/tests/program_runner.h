#pragma once
// Running a program of the build under test: its standard output and error
// on pipes, read line by line, and its end by signal. Test-only.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace rekontest {

// A child process with its standard output and error on pipes.
class Program {
public:
    // With `ownGroup` the program and what it starts form a process group,
    // which terminate() signals as a whole.
    explicit Program(const std::vector<std::string>& arguments, bool ownGroup = false) : ownGroup_(ownGroup) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        if (ownGroup) {
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
            posix_spawnattr_setpgroup(&attributes, 0);
        }
        std::vector<char*> argv;
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Program() {
        if (pid_ > 0) {
            ::kill(ownGroup_ ? -pid_ : pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(err_);
    }
    bool started() const { return pid_ > 0; }

    // The next line of standard output (or error), or none when the program
    // says nothing more for a long while or closes it.
    std::optional<std::string> outputLine() { return readLine(out_, outBuffer_); }
    std::optional<std::string> errorLine() { return readLine(err_, errBuffer_); }

    // Sends SIGTERM and returns the exit status (-1 when killed by a signal).
    int terminate() {
        ::kill(ownGroup_ ? -pid_ : pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string restOfOutput() {
        std::string rest = outBuffer_;
        char buffer[4096];
        for (ssize_t got; (got = ::read(out_, buffer, sizeof buffer)) > 0;) rest.append(buffer, size_t(got));
        return rest;
    }

private:
    static std::optional<std::string> readLine(int fd, std::string& buffer) {
        for (;;) {
            if (const size_t end = buffer.find('\n'); end != std::string::npos) {
                std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                return line;
            }
            pollfd ready{fd, POLLIN, 0};
            // A backstop against a silent program, not a measure of speed.
            if (::poll(&ready, 1, 30'000) <= 0) return std::nullopt;
            char chunk[256];
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got <= 0) return std::nullopt;
            buffer.append(chunk, size_t(got));
        }
    }

    bool ownGroup_ = false;
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string outBuffer_;
    std::string errBuffer_;
};

} // namespace rekontest
