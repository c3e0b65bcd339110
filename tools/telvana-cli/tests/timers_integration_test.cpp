// telvana-cli timers end to end on a generated transponder: a one-minute
// timer added with `timers add` is recorded by `timers --run` from its
// pre-interval to the end of its post-interval, ffprobe reads the recording,
// and the once timer is gone from Timers.conf afterwards. While the runner
// runs, a second runner and Telvana itself stay out.
#include "testsupport/test_support.h"
#include "utilon/dates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace ts = telvana::testsupport;

// Local calendar time `seconds` from now, as "YYYY-MM-DD HH:MM:SS" and packed.
std::pair<std::string, uint32_t> LocalTimeIn(int seconds) {
    const std::time_t when = std::time(nullptr) + seconds;
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    const uint32_t packed = DateToUL(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                     local.tm_min, std::min(local.tm_sec, 59));
    return {text, packed};
}

// The number after `key` on the line that holds `marker`; 0 when absent.
uint32_t NumberAfter(const std::string& text, const std::string& marker, const std::string& key) {
    const size_t line = text.find(marker);
    if (line == std::string::npos) return 0;
    const size_t at = text.find(key, line);
    return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(text.substr(at + key.size())));
}

class CliTimers : public ::testing::Test {
protected:
    void SetUp() override {
        std::string log;
        transponders_ = ts::generatedTransport("--frequencies 474000 --duration 6", &log, "");
        ASSERT_FALSE(transponders_.empty()) << log;
        root_ = fs::path(::testing::TempDir()) / ("cli_timers_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "runtime");
        fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        // The instance lock of this test alone: a Telvana of the user's does not count.
        ::setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
        where_ = " --home " + (root_ / "home").string() + " --ts-path " + transponders_.string();
        const auto scan = ts::runCommand(cli_ + " scan" + where_ + " --transponders " +
                                         (transponders_ / "Initial_Transponders.conf").string() + " 2>&1");
        ASSERT_EQ(scan.exitCode, 0) << scan.output;
    }
    void TearDown() override {
        if (runner_ > 0) {
            ::kill(runner_, SIGKILL);
            ::waitpid(runner_, nullptr, 0);
        }
        fs::remove_all(root_);
    }
    void StartRunner() {
        runner_ = ::fork();
        ASSERT_GE(runner_, 0);
        if (runner_ == 0) {
            const std::string command = "exec " + cli_ + " timers --run --out " + (root_ / "recordings").string() +
                                        where_ + " >" + (root_ / "run.out").string() + " 2>" +
                                        (root_ / "run.err").string();
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    // Waits, bounded, until the runner's output holds `text`.
    bool RunnerSays(const std::string& text, std::chrono::seconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            if (Output().find(text) != std::string::npos) return true;
            if (::waitpid(runner_, nullptr, WNOHANG) != 0) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }
    std::string Output() const { return ts::readFileText(root_ / "run.out"); }
    std::string Errors() const { return ts::readFileText(root_ / "run.err"); }

    const std::string cli_ = ts::builtProgram("telvana-cli").string();
    fs::path transponders_, root_;
    std::string where_;
    pid_t runner_ = -1;
};

TEST_F(CliTimers, AOneMinuteTimerIsRecordedFromItsPreToItsPostIntervalAndThenRemoved) {
    // The window opens ten seconds from now: time enough for the runner to be up.
    const auto [startText, start] = LocalTimeIn(25);
    const auto added = ts::runCommand(cli_ + " timers add 1 '" + startText +
                                      "' 1 --pre 15s --post 10s --name 'Test Film'" + where_ + " 2>&1");
    ASSERT_EQ(added.exitCode, 0) << added.output;
    const auto listed = ts::runCommand(cli_ + " timers" + where_ + " 2>&1");
    EXPECT_NE(listed.output.find("once start " + startText + " duration 60s"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("title \"Test Film\""), std::string::npos) << listed.output;

    StartRunner();
    ASSERT_TRUE(RunnerSays("timers --run: recording", std::chrono::seconds(60))) << Output() << Errors();

    // While it runs, the timers are its own: neither a second runner nor
    // Telvana starts.
    const auto second = ts::runCommand(cli_ + " timers --run" + where_ + " 2>&1");
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.output.find("Telvana (or another 'timers --run') is running"), std::string::npos) << second.output;
    const fs::path telvana = ts::builtProgram("telvana");
    if (fs::exists(telvana)) {
        const auto app = ts::runCommand("env QT_QPA_PLATFORM=offscreen TELVANA_HOME=" + (root_ / "home").string() +
                                        " " + telvana.string() + " 2>&1");
        EXPECT_EQ(app.exitCode, 1) << app.output;
        EXPECT_NE(app.output.find("held by a program that does not answer"), std::string::npos) << app.output;
    }

    ASSERT_TRUE(RunnerSays("timers --run: stopped", std::chrono::seconds(120))) << Output() << Errors();
    ::kill(runner_, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(runner_, &status, 0), runner_);
    runner_ = -1;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << Errors();
    const std::string output = Output();
    EXPECT_NE(output.find("timers --run: ended"), std::string::npos) << output;

    // Started within the pre-interval, before the programme; stopped only
    // once the post-interval was over (the runner's own clock).
    const uint32_t began = NumberAfter(output, "timers --run: recording", " at ");
    const uint32_t ended = NumberAfter(output, "timers --run: stopped", " at ");
    EXPECT_GE(began, start - 15) << output;
    EXPECT_LT(began, start) << output;
    EXPECT_GT(ended, start + 60 + 10) << output;

    fs::path recording;
    for (const auto& entry : fs::directory_iterator(root_ / "recordings")) recording = entry.path();
    ASSERT_FALSE(recording.empty());
    EXPECT_EQ(recording.extension(), ".TS");
    EXPECT_NE(recording.filename().string().find("Test Film"), std::string::npos) << recording;
    const auto probe = ts::runCommand("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" +
                                      recording.string() + "' 2>&1");
    ASSERT_EQ(probe.exitCode, 0) << probe.output;
    EXPECT_NE(probe.output.find("video"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("audio"), std::string::npos) << probe.output;

    const auto after = ts::runCommand(cli_ + " timers" + where_ + " 2>&1");
    EXPECT_NE(after.output.find("0 timers"), std::string::npos) << after.output;
}

TEST_F(CliTimers, AddRefusesWhatCannotBeATimerAndRemoveTakesOneAway) {
    struct Case {
        const char* arguments;
        int exitCode;
    };
    const Case cases[] = {
        {"add 1 '2026-13-01 20:00' 60", 2},     {"add 1 'tomorrow' 60", 2},
        {"add 1 '2030-01-01 20:00' 0", 2},      {"add 1 '2030-01-01 20:00' 60 --repeat weekly:Moo", 2},
        {"add 99 '2030-01-01 20:00' 60", 1},    {"add 1 '2001-01-01 20:00' 60", 1},
        {"remove 12345", 1},                    {"remove x", 2},
    };
    for (const Case& c : cases) {
        const auto run = ts::runCommand(cli_ + " timers " + c.arguments + where_ + " 2>&1");
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run.output;
    }
    const auto added = ts::runCommand(cli_ + " timers add 0 '2030-01-01 20:00' 90 --repeat weekly:Mon,Fri" + where_);
    ASSERT_EQ(added.exitCode, 0) << added.output;
    EXPECT_NE(added.output.find("weekly"), std::string::npos) << added.output;
    const uint32_t id = NumberAfter(added.output, "added", "added ");
    ASSERT_NE(id, 0u) << added.output;
    const auto removed = ts::runCommand(cli_ + " timers remove " + std::to_string(id) + where_ + " 2>&1");
    EXPECT_EQ(removed.exitCode, 0) << removed.output;
    EXPECT_NE(ts::runCommand(cli_ + " timers" + where_).output.find("1 timers"), std::string::npos);
}

} // namespace
