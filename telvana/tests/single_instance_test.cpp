// The single-instance channel as anyone who can reach it sees it: only a
// folder of this user's alone is used, every line is capped, a connection
// that overflows a line or lingers is dropped, and only whole arguments of
// the command line are requests.
#include "telvana/src/single_instance.h"
#include "telvana/src/start_request.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocalSocket>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace telvana::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds the one QCoreApplication of the process on the first call and returns the same object
// afterwards. argc and argv are static because Qt requires them to stay valid for as long as the
// application object lives, and the socket tests need an application for their event processing.
QCoreApplication& Application() {
    static int argc = 1;
    static char name[] = "single_instance_test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's own statics are gone before ours at exit.
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    return *application;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        Application();
        // Each process gets a root of its own, named by its process id. It is wiped first so that
        // anything left under the same name by an earlier run cannot change the outcome.
        root_ = fs::temp_directory_path() / ("single_instance_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        // The runtime folder is made private to this user so it passes the folder check.
        // XDG_RUNTIME_DIR is pointed at it below, so the first instance creates telvana.socket
        // there, which is where Connect looks.
        fs::create_directories(root_ / "runtime");
        ::chmod((root_ / "runtime").c_str(), 0700);
        // An unset variable leaves savedRuntime_ empty, and TearDown reads that as a sign to unset
        // the variable rather than restore it.
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime) savedRuntime_ = runtime;
        ::setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
    }
    void TearDown() override {
        savedRuntime_.empty() ? ::unsetenv("XDG_RUNTIME_DIR") : ::setenv("XDG_RUNTIME_DIR", savedRuntime_.c_str(), 1);
        fs::remove_all(root_);
    }

    // Runs the event loop until `done` holds or a generous bound passes
    // (a bound against hanging, not a measurement).
    template <typename Condition>
    static bool RunUntil(Condition done) {
        // At most 1000 rounds of up to 10 ms of event processing plus a 5 ms sleep, which is
        // roughly 15 seconds in all.
        for (int i = 0; i < 1000 && !done(); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(5ms);
        }
        // The condition is asked once more after the loop, so one met during the last round still
        // counts as success.
        return done();
    }

    // A client connected to the first instance's socket.
    std::unique_ptr<QLocalSocket> Connect() const {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(QString::fromStdString((root_ / "runtime" / "telvana.socket").string()));
        // A failed connection is recorded as a test failure, but the socket is still returned so
        // that the caller's own checks run and report too.
        EXPECT_TRUE(socket->waitForConnected(2000)) << socket->errorString().toStdString();
        return socket;
    }

    fs::path root_;
    std::string savedRuntime_;
};

TEST_F(SingleInstanceTest, LineLongerThanTheCapDropsTheConnection) {
    // A 60 second limit keeps the idle drop, which the next test triggers with 50 ms, from closing
    // these connections while they are being read.
    SingleInstance first(60s);
    std::vector<std::string> heard;
    first.onMessage = [&heard](const std::string& message) { heard.push_back(message); };
    ASSERT_TRUE(first.Acquire());

    // The longest line allowed still arrives.
    const std::string longest(SingleInstance::kMaxLineBytes - 1, 'a');
    auto allowed = Connect();
    allowed->write(QByteArray::fromStdString(longest + "\n/exit\n"));
    // Both lines arrive whole and in order, and without their newlines.
    EXPECT_TRUE(RunUntil([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard, (std::vector<std::string>{longest, "/exit"}));
    EXPECT_EQ(allowed->state(), QLocalSocket::ConnectedState);

    // A line that never ends must not pile up in the first's memory.
    heard.clear();
    auto endless = Connect();
    // This is 64 KiB with no newline anywhere. The first instance must drop the connection once
    // more than a line's worth is buffered, instead of waiting for an end that never comes.
    endless->write(QByteArray(64 * 1024, 'x'));
    EXPECT_TRUE(RunUntil([&] { return endless->state() == QLocalSocket::UnconnectedState; }))
        << "a line past the cap kept the connection";
    // None of the refused data may reach onMessage, not even a cut-off first part.
    EXPECT_TRUE(heard.empty());

    // One line too long, even when ended, is refused the same way.
    auto overlong = Connect();
    overlong->write(QByteArray::fromStdString(std::string(SingleInstance::kMaxLineBytes, 'y') + "\n"));
    EXPECT_TRUE(RunUntil([&] { return overlong->state() == QLocalSocket::UnconnectedState; }));
    EXPECT_TRUE(heard.empty());
}

TEST_F(SingleInstanceTest, ConnectionThatLingersIsDropped) {
    // A 50 ms limit is used here. The client below connects and writes nothing, so only the idle
    // drop can close it.
    SingleInstance first(50ms);
    ASSERT_TRUE(first.Acquire());
    auto idle = Connect();
    EXPECT_TRUE(RunUntil([&] { return idle->state() == QLocalSocket::UnconnectedState; }))
        << "a silent connection stayed open";
}

// Each folder is passed to OpenPrivateFolder. Only the runtime folder made in SetUp, mode 0700, is
// accepted. A link to it, a folder others can read, a plain file, a missing path and, when run as
// root, a folder given to another owner are all refused.
TEST_F(SingleInstanceTest, OnlyAFolderOfThisUsersAloneIsUsed) {
    const fs::path own = root_ / "runtime";
    // The link points at the very folder that passes on its own, and it must still be refused.
    fs::create_directory_symlink(own, root_ / "link");
    fs::create_directories(root_ / "shared");
    ::chmod((root_ / "shared").c_str(), 0755);
    fs::create_directories(root_ / "nobodys");
    ::chmod((root_ / "nobodys").c_str(), 0700);
    const bool asRoot = ::geteuid() == 0;
    // Only root can hand the folder to another user id, so the foreign-owner case is checked only
    // when running as root.
    if (asRoot) {
        ASSERT_EQ(::chown((root_ / "nobodys").c_str(), 65534, 65534), 0);
    }
    std::ofstream(root_ / "file") << "x";

    struct Case {
        fs::path folder;
        bool used;
    };
    std::vector<Case> cases = {
        {own, true}, {root_ / "link", false}, {root_ / "shared", false}, {root_ / "file", false},
        {root_ / "missing", false},
    };
    if (asRoot) cases.push_back({root_ / "nobodys", false});
    for (const Case& c : cases) {
        std::string why;
        // valid() tells whether the folder was accepted, and the reason written into why is
        // printed when the expectation fails.
        EXPECT_EQ(SingleInstance::OpenPrivateFolder(c.folder.string(), &why).valid(), c.used) << c.folder << ": " << why;
    }

    // Through a link to a private folder, the first start listens nowhere.
    ::setenv("XDG_RUNTIME_DIR", (root_ / "link").c_str(), 1);
    SingleInstance first;
    EXPECT_TRUE(first.Acquire());
    EXPECT_FALSE(fs::exists(own / "telvana.socket"));
    EXPECT_FALSE(fs::exists(own / "telvana.lock"));
}

// Only an argument equal as a whole to /exit or /uninstall sets its flag. Paths and options that
// merely contain those words set nothing, and both flags are set when both requests are given.
TEST(StartRequest, OnlyWholeArgumentsAreRequests) {
    struct Case {
        std::vector<const char*> arguments;
        bool exit, uninstall;
    };
    const Case cases[] = {
        {{}, false, false},
        {{"/exit"}, true, false},
        {{"/uninstall"}, false, true},
        {{"/uninstall", "/exit"}, true, true},
        {{"/home/me/exit-clips"}, false, false},
        {{"/srv/uninstall.log"}, false, false},
        {{"--file=/exit"}, false, false},
        {{"/exit/"}, false, false},
        {{"x/uninstall"}, false, false},
    };
    for (const Case& c : cases) {
        // The program name is put in front because ReadStartRequest is given the whole argv, as
        // main receives it.
        std::vector<const char*> argv{"telvana"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const StartRequest request = ReadStartRequest(static_cast<int>(argv.size()), argv.data());
        const std::string shown = c.arguments.empty() ? "(none)" : c.arguments.front();
        EXPECT_EQ(request.exit, c.exit) << shown;
        EXPECT_EQ(request.uninstall, c.uninstall) << shown;
    }
}

TEST(StartRequest, CmdTakesACommandNumberAndAtMostOneIntegerParameter) {
    struct Case {
        std::vector<const char*> arguments;
        bool accepted;
        NumberedCommand command;
    };
    // Accepted forms are /cmd, a command number and at most one further integer, each in plain
    // decimal with an optional minus sign. Refused are a plus sign, hex, a trailing space, a
    // letter O for a zero, words, an empty or slash-led parameter, a fourth word, and 2147483648,
    // one above the largest 32-bit int. Another request such as /uninstall may come before /cmd.
    const Case cases[] = {
        {{"/cmd", "90"}, true, {90, false, 0}},
        {{"/cmd", "90", "6"}, true, {90, true, 6}},
        {{"/cmd", "96", "-1"}, true, {96, true, -1}},
        {{"/cmd", "-1"}, true, {-1, false, 0}},
        {{"/uninstall", "/cmd", "2048", "0"}, true, {2048, true, 0}},
        {{"/cmd"}, false, {}},
        {{"/cmd", "x"}, false, {}},
        {{"/cmd", "90", "six"}, false, {}},
        {{"/cmd", "90", "6", "7"}, false, {}},
        {{"/cmd", "9O"}, false, {}},
        {{"/cmd", "90 "}, false, {}},
        {{"/cmd", "+90"}, false, {}},
        {{"/cmd", "0x5A"}, false, {}},
        {{"/cmd", "2147483648"}, false, {}},
        {{"/cmd", "90", ""}, false, {}},
        {{"/cmd", "90", "/exit"}, false, {}},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"telvana"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const StartRequest request = ReadStartRequest(static_cast<int>(argv.size()), argv.data());
        std::string shown;
        for (const char* argument : c.arguments) shown += std::string(argument) + " ";
        // Acceptance is read in two ways that must agree: an empty refusal text and a command that
        // is present.
        EXPECT_EQ(request.refusal.empty(), c.accepted) << shown << request.refusal;
        EXPECT_EQ(request.command.has_value(), c.accepted) << shown;
        if (c.accepted && request.command) {
            EXPECT_EQ(*request.command, c.command) << shown;
            // What the first process reads back from the line sent is what was asked.
            const auto read = ReadCommandMessage(CommandMessage(*request.command));
            ASSERT_TRUE(read.has_value()) << shown;
            EXPECT_EQ(*read, c.command) << shown;
        }
    }
}

TEST(StartRequest, TheRunningInstanceReadsOnlyWellFormedCommandLines) {
    // Each of these misses the one accepted shape, which is /cmd, one space and a number,
    // optionally followed by one space and a second number. They fail by a missing or doubled
    // space, a trailing space or newline, an exponent, a wrong word, a missing number or a third
    // number.
    for (const char* line : {"", "/cmd", "/cmd ", "/cmd 90 1 2", "/cmd  90", "/cmdx 90", "cmd 90", "/cmd 90\n",
                             "/cmd 1e3", "/exit", "/cmd 90 1 "})
        EXPECT_FALSE(ReadCommandMessage(line).has_value()) << '"' << line << '"';
    EXPECT_EQ(ReadCommandMessage("/cmd 90 -3"), (NumberedCommand{90, true, -3}));
}

} // namespace
} // namespace telvana::app
