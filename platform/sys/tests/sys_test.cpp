#include "platform/sys/clock.h"
#include "platform/sys/file_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using telvana::sys::FileLock;
using telvana::sys::ManualClock;

TEST(ManualClock, SleepWaitsForAnotherThreadToAdvance) {
    ManualClock clock(/*autoAdvanceOnSleep=*/false);
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        clock.sleepFor(100ms);
        woke = true;
    });
    clock.waitForSleepers(1);
    clock.advance(60ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(woke.load()) << "woke before its time had come";
    clock.advance(40ms);
    sleeper.join();
    EXPECT_TRUE(woke.load());
    EXPECT_EQ(clock.now(), 100ms);
}

TEST(ManualClock, AutoAdvanceMovesTimeOnSleep) {
    ManualClock clock;
    clock.sleepFor(250ms);
    EXPECT_EQ(clock.tickMs(), 250u);
}

TEST(Tick, ElapsedIsCorrectAcrossWrap) {
    EXPECT_EQ(telvana::sys::tickElapsed(0xFFFFFFF0u, 0x10u), 0x20u);
}

TEST(FileLock, SecondHolderInAnotherProcessIsRefusedUntilRelease) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("telvana-lock-" + std::to_string(::getpid()));
    {
        FileLock first(path.string());
        ASSERT_TRUE(first.held());
        pid_t child = ::fork();
        if (child == 0) {
            auto other = FileLock::tryLock(path.string());
            std::_Exit(other.held() ? 1 : 0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "lock was taken twice";
    }
    EXPECT_TRUE(FileLock::tryLock(path.string()).held());
    std::filesystem::remove(path);
}
