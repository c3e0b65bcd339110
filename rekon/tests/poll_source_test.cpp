// The polling sources' decoding on a scripted clock (the NEC repeat window,
// the throttle, unknown codes), and their threads: a stop ends a blocked
// read and joins the thread before the hardware goes, and the application's
// callback is entered by one source at a time.
#include "rekon/sources/src_poll.h"

#include "racing_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace rekon;
using namespace std::chrono_literals;
using rekontest::RacingClock;

namespace {

struct Delivered {
    KeyId keyId;
    uint32_t atMs;
};

// A source whose codes the test hands to HandleRawCode itself: no thread reads.
class ScriptedSource final : public CSrcPoll {
public:
    ScriptedSource(int remoteType, telvana::sys::Clock& clock) : CSrcPoll("scripted", 0, remoteType, clock) {}

protected:
    void ThreadBody() override {}
};

struct Step {
    uint32_t atMs;
    uint8_t code;
};

struct RepeatCase {
    const char* behaviour;
    int remoteType;
    std::vector<Step> steps;
    std::vector<Delivered> expected;
};

// Steps of `code` every `periodMs` from 0 to `untilMs`: a key held on a
// remote whose repeat frames come every `periodMs`.
std::vector<Step> held(uint8_t code, uint32_t periodMs, uint32_t untilMs) {
    std::vector<Step> steps{{0, code}};
    for (uint32_t at = periodMs; at <= untilMs; at += periodMs) steps.push_back({at, kRawRepeat});
    return steps;
}

} // namespace

TEST(PollSourceDecoding, FollowsTheRepeatWindowAndTheThrottleOnAScriptedClock) {
    // Remote type 16: code 28 is volume up (241), 1 power (140), 3 digit 2 (202); 50 is no key.
    const RepeatCase cases[] = {
        {"a repeat 216 ms after the code repeats the key", RCTYPE_REDED_REV1, {{0, 28}, {216, kRawRepeat}},
         {{241, 0}, {241, 216}}},
        {"a repeat 217 ms after the code is dropped and the window stays closed until a new code",
         RCTYPE_REDED_REV1,
         {{0, 28}, {217, kRawRepeat}, {300, kRawRepeat}, {520, kRawRepeat}, {600, 28}, {800, kRawRepeat}},
         {{241, 0}, {241, 600}, {241, 800}}},
        {"volume held with repeats every 108 ms passes one key per 216 ms", RCTYPE_REDED_REV1, held(28, 108, 1080),
         {{241, 0}, {241, 216}, {241, 432}, {241, 648}, {241, 864}, {241, 1080}}},
        {"power held with repeats every 108 ms passes one key per 1512 ms", RCTYPE_REDED_REV1, held(1, 108, 3240),
         {{140, 0}, {140, 1512}, {140, 3024}}},
        {"an unknown code closes the repeat window", RCTYPE_REDED_REV1,
         {{0, 28}, {108, 50}, {216, kRawRepeat}, {324, kRawRepeat}, {432, 28}},
         {{241, 0}, {241, 432}}},
        {"a dropped key does not move the last accepted time", RCTYPE_REDED_REV1, {{0, 3}, {300, 3}, {350, 3}},
         {{202, 0}, {202, 350}}},
        {"a source without a remote type delivers nothing", RCTYPE_NONE, {{0, 5}, {400, 6}}, {}},
        {"a HID code outside the table delivers nothing", RCTYPE_HID, {{0, 60}, {400, 80}}, {{140, 400}}},
    };
    for (const RepeatCase& c : cases) {
        SCOPED_TRACE(c.behaviour);
        telvana::sys::ManualClock clock(false);
        // Ticks far from zero, so that no time value happens to look like "never".
        clock.advance(100'000ms);
        ScriptedSource source(c.remoteType, clock);
        std::vector<Delivered> delivered;
        struct Sink {
            std::vector<Delivered>* delivered;
            telvana::sys::Clock* clock;
        } sink{&delivered, &clock};
        ASSERT_EQ(source.Init(&sink, [](void* user, CSrc*, KeyId keyId) {
            auto* target = static_cast<Sink*>(user);
            target->delivered->push_back({keyId, target->clock->tickMs() - 100'000});
            return 1;
        }), 1);
        uint32_t now = 0;
        for (const Step& step : c.steps) {
            clock.advance(std::chrono::milliseconds(step.atMs - now));
            now = step.atMs;
            source.HandleRawCode(step.code);
        }
        ASSERT_EQ(delivered.size(), c.expected.size());
        for (size_t i = 0; i < delivered.size(); ++i) {
            EXPECT_EQ(delivered[i].keyId, c.expected[i].keyId) << "key " << i;
            EXPECT_EQ(delivered[i].atMs, c.expected[i].atMs) << "key " << i;
        }
    }
}

TEST(PollSourceDecoding, ThrottlesEachKeyByItsOwnGap) {
    struct Gap {
        KeyId keyId;
        uint32_t gapMs;
    } const gaps[] = {{140, 1500}, {186, 200}, {240, 200}, {241, 200}, {264, 200}, {265, 200},
                      {184, 350},  {200, 350}, {242, 350}, {60, 350}};
    for (const Gap& gap : gaps) {
        SCOPED_TRACE(gap.keyId);
        telvana::sys::ManualClock clock(false);
        CSrc source(RCTYPE_RAW, clock);
        EXPECT_EQ(source.IsTooFast(gap.keyId), 0);
        clock.advance(std::chrono::milliseconds(gap.gapMs - 1));
        EXPECT_NE(source.IsTooFast(gap.keyId), 0);
        clock.advance(1ms);
        EXPECT_EQ(source.IsTooFast(gap.keyId), 0);
    }
}

namespace {

// What a reading source left behind, kept past its destruction.
struct ReadRecord {
    std::mutex mutex;
    std::condition_variable changed;
    bool reading = false;
    bool readEndedByQuit = false;
    bool freedWhileReading = false;
};

// A source whose read blocks on a pipe that never gets data, as a receiver
// with no key pressed does; its "hardware" is the pipe.
class BlockedReadSource final : public CSrcPoll {
public:
    explicit BlockedReadSource(std::shared_ptr<ReadRecord> record)
        : CSrcPoll("blocked", 0, RCTYPE_RAW), record_(std::move(record)) {}
    ~BlockedReadSource() override {
        StopThread();
        std::lock_guard lock(record_->mutex);
        record_->freedWhileReading = record_->reading;
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }
    uint8_t GetCurrentKeyCode() override {
        {
            std::lock_guard lock(record_->mutex);
            record_->reading = true;
        }
        record_->changed.notify_all();
        // A backstop far beyond any stop, so a lost wake-up fails the test instead of hanging it.
        const WaitResult result = QuitEvent().waitReadable(pipe_[0], 60'000);
        std::lock_guard lock(record_->mutex);
        record_->reading = false;
        record_->readEndedByQuit = result == WaitResult::Quit;
        return kRawNothing;
    }

protected:
    bool OpenHardware() override { return ::pipe(pipe_) == 0; }
    bool ReadWaits() const override { return true; }

private:
    std::shared_ptr<ReadRecord> record_;
    int pipe_[2] = {-1, -1};
};

} // namespace

TEST(PollSourceThread, StoppingEndsABlockedReadAndJoinsBeforeTheHardwareIsFreed) {
    auto record = std::make_shared<ReadRecord>();
    auto source = std::make_unique<BlockedReadSource>(record);
    ASSERT_EQ(source->Init(nullptr, [](void*, CSrc*, KeyId) { return 1; }), 1);
    {
        std::unique_lock lock(record->mutex);
        record->changed.wait(lock, [&] { return record->reading; });
    }
    source.reset();
    EXPECT_TRUE(record->readEndedByQuit);
    EXPECT_FALSE(record->freedWhileReading);
}

namespace {

// Counts how many keys are inside the callback at once.
struct CallbackWitness {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::mutex mutex;
    std::condition_variable changed;
    int delivered = 0;
};

// Hands out `count` keys as fast as its thread can, then nothing.
class BurstSource final : public CSrcPoll {
public:
    BurstSource(int count, telvana::sys::Clock& clock) : CSrcPoll("burst", 0, RCTYPE_RAW, clock), left_(count) {}
    ~BurstSource() override { StopThread(); }
    uint8_t GetCurrentKeyCode() override {
        if (left_ == 0) {
            QuitEvent().waitReadable(-1, 60'000);
            return kRawNothing;
        }
        --left_;
        return uint8_t(left_ % 100);
    }

protected:
    bool ReadWaits() const override { return true; }

private:
    int left_;
};

} // namespace

TEST(PollSourceThread, TheCallbackIsEnteredByOneSourceAtATime) {
    constexpr int kKeysPerSource = 300;
    CallbackWitness witness;
    RacingClock clock;
    auto callback = [](void* user, CSrc*, KeyId) {
        auto* seen = static_cast<CallbackWitness*>(user);
        if (seen->inside.fetch_add(1) != 0) seen->overlapped = true;
        // Stay inside a little, as an application handing the key on would.
        std::this_thread::sleep_for(50us);
        seen->inside.fetch_sub(1);
        {
            std::lock_guard lock(seen->mutex);
            ++seen->delivered;
        }
        seen->changed.notify_all();
        return 1;
    };
    BurstSource first(kKeysPerSource, clock), second(kKeysPerSource, clock), third(kKeysPerSource, clock);
    ASSERT_EQ(first.Init(&witness, callback), 1);
    ASSERT_EQ(second.Init(&witness, callback), 1);
    ASSERT_EQ(third.Init(&witness, callback), 1);
    {
        std::unique_lock lock(witness.mutex);
        ASSERT_TRUE(witness.changed.wait_for(lock, 60s, [&] { return witness.delivered == 3 * kKeysPerSource; }))
            << "only " << witness.delivered << " keys arrived";
    }
    EXPECT_FALSE(witness.overlapped);
}
