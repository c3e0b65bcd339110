#pragma once
// The quit request of a source thread: an eventfd that a blocking read polls
// beside its device, so that stopping a source ends its read at once instead
// of after the read's own time-out.
//
// Threads: signal() from the owner, waits from the source thread. The
// descriptor lives as long as the object; the owner destroys it only after
// joining the thread.
#include <cstdint>

namespace rekon {

enum class WaitResult {
    Readable, // the device descriptor has data (or an error to read)
    TimedOut,
    Quit,     // the wake event was signalled
    Failed,   // poll() itself failed
};

class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // Sets the event; it stays set (manual reset).
    void signal();
    bool isSet() const;
    int fd() const { return fd_; }

    // Waits until `deviceFd` is readable, the event is set or `timeoutMs`
    // passed (negative: no limit). deviceFd < 0 waits on the event alone.
    WaitResult waitReadable(int deviceFd, int timeoutMs) const;

private:
    int fd_ = -1;
};

} // namespace rekon
