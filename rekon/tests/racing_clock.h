#pragma once
// A clock for tests of sources that run their own thread: it moves a second
// on every reading, so that the throttle never drops a key and no repeat is
// ever inside its window, whatever the thread's pace. Thread-safe.
#include "platform/sys/clock.h"

#include <atomic>

namespace rekontest {

class RacingClock final : public telvana::sys::Clock {
public:
    std::chrono::nanoseconds now() const override { return std::chrono::seconds(seconds_.fetch_add(1)); }
    void sleepFor(std::chrono::nanoseconds) override {}

private:
    mutable std::atomic<int64_t> seconds_{1};
};

} // namespace rekontest
