#pragma once
// Timers.conf: the used timer records in list order, each its 844 bytes as
// in memory (little-endian), nothing else. The file comes from outside (an
// older version, another program, a damaged disk): every record is checked
// before it joins the list, and a bad one is dropped with a message that
// names it. The file is replaced whole (temporary file, sync, rename) under
// a lock file beside it, so Telvana and telvana-cli never interleave their
// writes and a crash leaves the old or the new list.
//
// Threads: any; a TimersFile is used by one thread at a time.
#include "telvana/timers/timer_list.h"

#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

namespace telvana::timers {

struct TimersFileContents {
    std::vector<TimerRecord> records; // the valid ones, at most kTimerSlots
    std::vector<std::string> problems; // one line per record dropped or bytes ignored
};

// Reads records out of `bytes` (the whole file).
TimersFileContents ParseTimers(std::span<const uint8_t> bytes);
std::string SerializeTimers(std::span<const TimerRecord> records);

// <home folder>/Timers.conf.
std::string DefaultTimersPath();

class TimersFile {
public:
    explicit TimersFile(std::string path);

    // The file's records (none when it is missing); the problems are also
    // written to stderr, prefixed with `who`.
    TimersFileContents Read();
    // Reads the file into `list`, keeping the running mark of `runningId`.
    void LoadInto(TimerList& list, uint32_t runningId = 0);
    // Writes the list's used records; 0 or the errno of the failed step.
    int Save(const TimerList& list);
    int Save(std::span<const TimerRecord> records);
    // Whether the file was replaced or changed since this object last read
    // or wrote it (another program added or removed a timer).
    bool ChangedOnDisk() const;
    const std::string& Path() const { return path_; }

    // Shown before each problem: "telvana" or "telvana-cli".
    std::string who = "telvana";

private:
    struct Stamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        int64_t modifiedNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    Stamp CurrentStamp() const;

    std::string path_;
    Stamp stamp_;
};

} // namespace telvana::timers
