#include "rekon/sources/wake_event.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace rekon {

WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
    if (fd_ >= 0) ::close(fd_);
}

void WakeEvent::signal() {
    const uint64_t one = 1;
    // The counter only needs to be non-zero; a full counter is set already.
    [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof one);
}

bool WakeEvent::isSet() const { return waitReadable(-1, 0) == WaitResult::Quit; }

WaitResult WakeEvent::waitReadable(int deviceFd, int timeoutMs) const {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {deviceFd, POLLIN, 0}};
    const nfds_t count = deviceFd >= 0 ? 2 : 1;
    for (;;) {
        const int ready = ::poll(fds, count, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return WaitResult::Failed;
        if (ready == 0) return WaitResult::TimedOut;
        // The quit request wins over pending data: a stopping source reads no more.
        if (fds[0].revents & POLLIN) return WaitResult::Quit;
        return WaitResult::Readable;
    }
}

} // namespace rekon
