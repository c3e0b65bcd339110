#include "platform/sys/clock.h"

#include <thread>

namespace telvana::sys {

std::chrono::nanoseconds SteadyClock::now() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

void SteadyClock::sleepFor(std::chrono::nanoseconds duration) {
    if (duration.count() > 0) std::this_thread::sleep_for(duration);
}

SteadyClock& SteadyClock::instance() {
    static SteadyClock clock;
    return clock;
}

std::chrono::nanoseconds ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::sleepFor(std::chrono::nanoseconds duration) {
    std::unique_lock lock(mutex_);
    const auto wakeAt = now_ + duration;
    if (autoAdvance_) {
        if (wakeAt > now_) now_ = wakeAt;
        advanced_.notify_all();
        return;
    }
    ++sleepers_;
    sleepersChanged_.notify_all();
    advanced_.wait(lock, [&] { return now_ >= wakeAt; });
    --sleepers_;
}

void ManualClock::waitForSleepers(size_t count) {
    std::unique_lock lock(mutex_);
    sleepersChanged_.wait(lock, [&] { return sleepers_ >= count; });
}

void ManualClock::advance(std::chrono::nanoseconds duration) {
    {
        std::lock_guard lock(mutex_);
        now_ += duration;
    }
    advanced_.notify_all();
}

} // namespace telvana::sys
