#pragma once
// The small clock interface that pacing, time-outs and timers are written
// against, so that tests can drive time by hand instead of waiting.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <condition_variable>

namespace telvana::sys {

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic time since an arbitrary start. Any thread; never blocks.
    virtual std::chrono::nanoseconds now() const = 0;
    // Blocks the calling thread for at least `duration` of this clock's time.
    virtual void sleepFor(std::chrono::nanoseconds duration) = 0;

    // Millisecond tick as records store it: wraps at 2^32, so compare two
    // ticks only through their unsigned difference.
    uint32_t tickMs() const {
        return static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now()).count());
    }
};

// CLOCK_MONOTONIC through std::chrono::steady_clock.
class SteadyClock final : public Clock {
public:
    std::chrono::nanoseconds now() const override;
    void sleepFor(std::chrono::nanoseconds duration) override;
    // The process-wide instance; lives for the whole process.
    static SteadyClock& instance();
};

// A clock that only moves when told to. sleepFor() blocks until another thread
// has advanced the clock far enough (or returns at once when auto-advance is on,
// moving the clock itself). Thread-safe.
class ManualClock final : public Clock {
public:
    explicit ManualClock(bool autoAdvanceOnSleep = true) : autoAdvance_(autoAdvanceOnSleep) {}
    std::chrono::nanoseconds now() const override;
    void sleepFor(std::chrono::nanoseconds duration) override;
    void advance(std::chrono::nanoseconds duration);
    // Blocks until at least `count` threads are inside sleepFor(), so a test
    // can advance the clock knowing who is waiting on it.
    void waitForSleepers(size_t count);

private:
    mutable std::mutex mutex_;
    std::condition_variable advanced_;
    std::condition_variable sleepersChanged_;
    std::chrono::nanoseconds now_{0};
    size_t sleepers_ = 0;
    bool autoAdvance_;
};

// Unsigned difference of two millisecond ticks: correct across the 2^32 wrap.
constexpr uint32_t tickElapsed(uint32_t since, uint32_t now) { return now - since; }

} // namespace telvana::sys
