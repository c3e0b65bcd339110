#pragma once
// The one lock that lets a single recorder of timers run per user: Telvana
// holds it for its whole run (single_instance.h builds on it), and so does
// `telvana-cli timers --run`, so the two never start the same timer's
// recording twice. It is an flock'd "telvana.lock" in $XDG_RUNTIME_DIR (or
// /tmp/telvana-<uid>), used only when that folder is this user's own: not a
// link, owned by us, mode 0700, and then only through its descriptor.
//
// Threads: any; an InstanceLock belongs to one owner.
#include "platform/sys/file_lock.h"
#include "platform/sys/trusted_path.h"

#include <optional>
#include <string>

namespace telvana::timers {

class InstanceLock {
public:
    enum State {
        kHeld,      // this process holds it
        kTaken,     // another process (Telvana or a timer runner) holds it
        kNoLock,    // no private folder or lock file: nothing is checked
    };

    // Tries once, without waiting. `why` says what went wrong for kNoLock.
    State TryAcquire(std::string* why = nullptr);
    // The private folder, valid after a TryAcquire that found one.
    int FolderDescriptor() const { return folder_.get(); }

    static std::string RuntimeFolder();
    // Opens `path` when it is a folder of this user's alone; an invalid
    // descriptor and `why` otherwise.
    static telvana::sys::OwnedFd OpenPrivateFolder(const std::string& path, std::string* why);

private:
    telvana::sys::OwnedFd folder_;
    std::optional<telvana::sys::FileLock> lock_;
};

} // namespace telvana::timers
