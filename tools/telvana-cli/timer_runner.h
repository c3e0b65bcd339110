#pragma once
// `telvana-cli timers --run`: records due timers without a window. A loop on
// a one-second tick runs the timer list's due test on the home folder's
// Timers.conf (read again whenever another program changed it): a due timer
// tunes its service and records it with the kernel, as `record` does, into
// the recordings folder; one that has run out (post interval included) stops
// its recording and is removed or moved to its next occurrence, and the file
// is rewritten. Ends on SIGINT or SIGTERM, stopping a recording under way
// (its timer then records the rest of its window at the next start). Each
// start and stop is reported on stdout with the packed local time.
//
// It holds the instance lock that Telvana holds (telvana/timers/
// instance_lock.h): while Telvana runs, the runner says so and exits 1;
// while the runner runs, Telvana's start says so and ends. So a timer is
// never recorded by both.
//
// Threads: the calling thread only (plus the stream source's and kernel's
// own threads).
#include "tools/telvana-cli/stream_session.h"

#include <cstdint>
#include <string>

namespace telvana::cli {

struct TimerRunOptions {
    StreamOptions stream;
    std::string folder; // recordings folder; empty: Telvana's "movie path"
    uint32_t kinds = 0; // recording kinds (parseKinds)
};

int runTimers(const TimerRunOptions& options);

} // namespace telvana::cli
