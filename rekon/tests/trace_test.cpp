// `rekon --trace` end to end: an rc-core event node (a FIFO fed with
// struct input_event records, read through the same reader as a real
// node) delivers NEC scan codes, and the program prints their key ids.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace std::chrono_literals;

namespace {

const std::string kRekon = std::string(TELVANA_BINARY_DIR) + "/bin/rekon";

// A child process with its standard output and error on pipes.
class Program {
public:
    explicit Program(const std::vector<std::string>& arguments) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<char*> argv;
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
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
        ::kill(pid_, SIGTERM);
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

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string outBuffer_;
    std::string errBuffer_;
};

void writeRecords(int fd, std::initializer_list<input_event> events) {
    const std::vector<input_event> records(events);
    ASSERT_EQ(::write(fd, records.data(), records.size() * sizeof(input_event)),
              ssize_t(records.size() * sizeof(input_event)));
}

input_event scan(uint32_t scancode, long seconds) {
    input_event event{};
    event.input_event_sec = seconds;
    event.type = EV_MSC;
    event.code = MSC_SCAN;
    event.value = int32_t(scancode);
    return event;
}

input_event sync(long seconds) {
    input_event event{};
    event.input_event_sec = seconds;
    event.type = EV_SYN;
    return event;
}

input_event keyDown(long seconds) {
    input_event event{};
    event.input_event_sec = seconds;
    event.type = EV_KEY;
    event.code = KEY_POWER;
    event.value = 1;
    return event;
}

} // namespace

TEST(RekonTrace, PrintsTheKeyIdsOfNecScanCodesFromAnEventNode) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("rekon-trace-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string node = (folder / "event0").string();
    ASSERT_EQ(::mkfifo(node.c_str(), 0600), 0);

    Program rekon({kRekon, "--trace", "--evdev", node + "=usbdvbt"});
    ASSERT_TRUE(rekon.started());
    const std::optional<std::string> tracing = rekon.errorLine();
    ASSERT_TRUE(tracing);
    EXPECT_NE(tracing->find("tracing"), std::string::npos) << *tracing;
    // rekon holds the FIFO open for reading now, so this open does not wait.
    const int writer = ::open(node.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);

    // Keys are written one at a time, each after the one before was printed
    // and the throttle's gap has passed, so that every one must come out.
    writeRecords(writer, {keyDown(1), sync(1), scan(0x123402, 1), sync(1), // an unknown remote
                          scan(0x866B0A, 2), sync(2)});                     // remote 0x866B: power
    EXPECT_EQ(rekon.outputLine(), "key 140 Vistavue Juniper\u00b2");
    std::this_thread::sleep_for(400ms);
    writeRecords(writer, {scan(0x04EB1C, 3), sync(3)}); // remote 0x04EB: volume up
    EXPECT_EQ(rekon.outputLine(), "key 241 Vistavue Juniper\u00b2");
    std::this_thread::sleep_for(400ms);
    writeRecords(writer, {scan(0x04EB02, 4), sync(4)}); // remote 0x04EB: digit 1
    EXPECT_EQ(rekon.outputLine(), "key 201 Vistavue Juniper\u00b2");

    EXPECT_EQ(rekon.terminate(), 0);
    EXPECT_EQ(rekon.restOfOutput(), "");
    ::close(writer);
    std::filesystem::remove_all(folder);
}

TEST(RekonTrace, EndsWithAMessageWhenNoReceiverIsThere) {
    Program rekon({kRekon, "--trace", "--evdev", "/nonexistent/event0=cx2388x"});
    ASSERT_TRUE(rekon.started());
    const std::optional<std::string> message = rekon.errorLine();
    ASSERT_TRUE(message);
    EXPECT_EQ(*message, "rekon: no remote-control receiver found");
}
