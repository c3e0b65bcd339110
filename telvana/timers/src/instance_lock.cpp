/*
 * Finds the per-user runtime folder, checks it through a descriptor opened without following a
 * final link, and takes a non-waiting flock on telvana.lock relative to that descriptor.
 * TryAcquire calls RuntimeFolder and OpenPrivateFolder in turn and keeps the folder descriptor and
 * the lock as members, so the lock lasts as long as the InstanceLock does.
 */
#include "telvana/timers/instance_lock.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telvana::timers {

std::string InstanceLock::RuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return runtime;
    // Without a runtime folder, a per-user name in /tmp; anyone may have
    // made it first, which OpenPrivateFolder() finds out.
    return "/tmp/telvana-" + std::to_string(::getuid());
}

telvana::sys::OwnedFd InstanceLock::OpenPrivateFolder(const std::string& path, std::string* why) {
    // Ownership and mode are then read by fstat on this descriptor, so the folder checked is the
    // one the lock is later opened in.
    telvana::sys::OwnedFd folder(::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!folder.valid() || ::fstat(folder.get(), &status) != 0) {
        *why = "not a folder (or a link to one)";
        return {};
    }
    if (status.st_uid != ::getuid()) {
        *why = "owned by another user";
        return {};
    }
    // 07777 keeps the permission, setuid, setgid and sticky bits, so 0755 fails and so does 01700.
    if ((status.st_mode & 07777) != 0700) {
        *why = "open to other users (mode is not 0700)";
        return {};
    }
    return folder;
}

InstanceLock::State InstanceLock::TryAcquire(std::string* why) {
    std::string reason;
    // Only the /tmp fallback is made here; a failing mkdir, for example because the folder already
    // exists, is left to OpenPrivateFolder's checks.
    if (!std::getenv("XDG_RUNTIME_DIR")) ::mkdir(RuntimeFolder().c_str(), 0700);
    folder_ = OpenPrivateFolder(RuntimeFolder(), &reason);
    if (!folder_.valid()) {
        if (why) *why = RuntimeFolder() + " is not a private folder of this user (" + reason + ")";
        return kNoLock;
    }
    lock_.emplace(telvana::sys::FileLock::tryLockAt(folder_.get(), "telvana.lock"));
    if (!lock_->valid()) {
        if (why) *why = "the lock file cannot be opened";
        return kNoLock;
    }
    // A valid lock that is not held means another process has the flock.
    return lock_->held() ? kHeld : kTaken;
}

} // namespace telvana::timers
