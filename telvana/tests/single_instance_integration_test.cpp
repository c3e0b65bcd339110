// Starts the real program offscreen: a second start must hand over and end
// without a window, "/exit" from a later start must end the first, and a
// first start on recorded transponders scans them and shows the first
// channel.
#include "testsupport/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The log line naming the channel shown first.
std::string ShownLine(const std::string& log) {
    const size_t start = log.find("showing ");
    if (start == std::string::npos) return {};
    return log.substr(start, log.find('\n', start) - start);
}
using telvana::testsupport::builtProgram;
using telvana::testsupport::readFileText;
using telvana::testsupport::runCommand;

class TwoStarts : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::path(::testing::TempDir()) / ("telvana-two-starts-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "runtime");
        fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        program_ = builtProgram("telvana");
        ASSERT_TRUE(fs::exists(program_)) << "telvana is not built: " << program_;
    }
    void TearDown() override {
        if (first_ > 0) {
            ::kill(first_, SIGKILL);
            ::waitpid(first_, nullptr, 0);
        }
        fs::remove_all(root_);
    }
    std::string Environment() const {
        return "env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR='" + (root_ / "runtime").string() + "' TELVANA_HOME='" +
               (root_ / "home").string() + "' HOME='" + root_.string() + "' ";
    }
    // The first instance, in the background; its messages go to a file.
    void StartFirst() {
        first_ = ::fork();
        ASSERT_GE(first_, 0);
        if (first_ == 0) {
            const std::string command =
                "exec " + Environment() + "'" + program_.string() + "' 2>'" + (root_ / "first.log").string() + "'";
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Ready once it listens; a bounded wait, not a measurement.
        for (int i = 0; i < 600 && !fs::exists(root_ / "runtime" / "telvana.socket"); ++i) {
            ASSERT_EQ(::waitpid(first_, nullptr, WNOHANG), 0) << "the first start ended early:\n"
                                                               << readFileText(root_ / "first.log");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(fs::exists(root_ / "runtime" / "telvana.socket")) << readFileText(root_ / "first.log");
    }
    bool FirstRunning() { return ::waitpid(first_, nullptr, WNOHANG) == 0; }
    // Waits (bounded) until the first's log holds `text`.
    bool FirstLogs(const std::string& text) {
        for (int i = 0; i < 1200; ++i) {
            if (readFileText(root_ / "first.log").find(text) != std::string::npos) return true;
            if (!FirstRunning()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // Waits (bounded) for the first to end; its exit status, -1 if it did not.
    int WaitForFirst() {
        for (int i = 0; i < 600; ++i) {
            int status = 0;
            if (::waitpid(first_, &status, WNOHANG) == first_) {
                first_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return -1;
    }
    telvana::testsupport::CommandResult Start(const std::string& arguments) {
        return runCommand("timeout 60 " + Environment() + "'" + program_.string() + "' " + arguments + " 2>&1");
    }

    fs::path root_;
    fs::path program_;
    pid_t first_ = -1;
};

TEST_F(TwoStarts, SecondStartHandsOverAndExitEndsTheFirst) {
    StartFirst();
    const auto second = Start("");
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_NE(second.output.find("already running"), std::string::npos) << second.output;
    EXPECT_TRUE(FirstRunning()) << "a start without /exit leaves the first alone";

    const auto exiting = Start("/exit");
    EXPECT_EQ(exiting.exitCode, 0);
    EXPECT_NE(exiting.output.find("already running"), std::string::npos) << exiting.output;
    EXPECT_EQ(WaitForFirst(), 0) << readFileText(root_ / "first.log");

    // With none running, "/exit" ends its own start at once and leaves no
    // instance behind: the next start is a first one again.
    const auto alone = Start("/exit");
    EXPECT_EQ(alone.exitCode, 0);
    EXPECT_EQ(alone.output.find("already running"), std::string::npos) << alone.output;
    StartFirst();
    EXPECT_TRUE(FirstRunning());
}

// The headless timer runner takes the same lock: with Telvana up it stays
// out, so no timer is recorded twice.
TEST_F(TwoStarts, TimerRunnerStaysOutWhileTelvanaRuns) {
    const fs::path cli = builtProgram("telvana-cli");
    ASSERT_TRUE(fs::exists(cli)) << cli;
    StartFirst();
    const auto runner = runCommand("timeout 60 " + Environment() + "'" + cli.string() + "' timers --run 2>&1");
    EXPECT_EQ(runner.exitCode, 1) << runner.output;
    EXPECT_NE(runner.output.find("Telvana (or another 'timers --run') is running"), std::string::npos) << runner.output;
    EXPECT_TRUE(FirstRunning());
}

TEST_F(TwoStarts, FirstStartScansTheTranspondersAndShowsTheFirstChannel) {
    std::string log;
    const fs::path transponders =
        telvana::testsupport::generatedTransport("--frequencies 474000,482000 --duration 6", &log, "");
    ASSERT_FALSE(transponders.empty()) << log;
    fs::create_directory_symlink(transponders, root_ / "home" / "Transponders");

    StartFirst();
    ASSERT_TRUE(FirstLogs("showing 1 ")) << readFileText(root_ / "first.log");
    EXPECT_NE(readFileText(root_ / "first.log").find("scanning"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(root_ / "home" / "Ter" / "Services.conf"));
    EXPECT_EQ(Start("/exit").exitCode, 0);
    ASSERT_EQ(WaitForFirst(), 0) << readFileText(root_ / "first.log");
    const std::string settings = readFileText(root_ / "home" / "telvana.INI");
    EXPECT_NE(settings.find("tv channel=0"), std::string::npos) << settings;
    EXPECT_NE(settings.find("favlist=0"), std::string::npos) << settings;

    // The next start finds its channels and goes straight to the stored one.
    const std::string firstLog = readFileText(root_ / "first.log");
    StartFirst();
    ASSERT_TRUE(FirstLogs("showing 1 ")) << readFileText(root_ / "first.log");
    EXPECT_EQ(readFileText(root_ / "first.log").find("scanning"), std::string::npos);
    EXPECT_EQ(ShownLine(readFileText(root_ / "first.log")), ShownLine(firstLog));
}

// A broadcaster chooses the service names; the program's log lines carry
// them to the user's terminal, where an escape sequence would retitle the
// window or clear the screen. They must arrive as codes.
TEST_F(TwoStarts, ServiceNamesWithTerminalSequencesAreLoggedAsCodes) {
    std::string log;
    const fs::path transponders = telvana::testsupport::generatedTransport(
        "--frequencies 474000 --duration 6 --service-names \"$(printf 'News\\033]0;owned\\007\\033[2JNow')\"", &log, "");
    ASSERT_FALSE(transponders.empty()) << log;
    fs::create_directory_symlink(transponders, root_ / "home" / "Transponders");

    StartFirst();
    ASSERT_TRUE(FirstLogs("showing 1 ")) << readFileText(root_ / "first.log");
    ASSERT_TRUE(FirstLogs("first picture of ")) << readFileText(root_ / "first.log");
    EXPECT_EQ(Start("/exit").exitCode, 0);
    WaitForFirst();
    const std::string firstLog = readFileText(root_ / "first.log");
    EXPECT_EQ(firstLog.find('\x1B'), std::string::npos) << "an escape sequence reached the terminal";
    EXPECT_EQ(firstLog.find('\x07'), std::string::npos);
    EXPECT_NE(firstLog.find("showing 1 News\\x1B]0;owned\\x07\\x1B[2JNow"), std::string::npos) << firstLog;
    EXPECT_NE(firstLog.find("first picture of News\\x1B]0;owned\\x07\\x1B[2JNow"), std::string::npos) << firstLog;
}

} // namespace
