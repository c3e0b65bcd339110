#pragma once
// One Telvana per user: the first process holds an flock'd file in
// $XDG_RUNTIME_DIR and listens on a local socket beside it; a later start
// finds the lock taken, hands its command line's "/exit" or "/cmd N [P]" (or
// nothing) to the first and ends without a window. The lock is
// timers::InstanceLock's, which `telvana-cli timers --run` holds while it
// records timers: a start then finds no one listening and ends with a
// message and status 1.
//
// The folder is used only when it is this user's own: opened without
// following a link, then checked on its descriptor (owned by us, mode 0700)
// and used only through that descriptor, so a folder swapped in after the
// check is never the one used. Anyone who can connect is still only a
// sender of lines: each line is capped, and a connection that sends more or
// lingers is dropped.
//
// Threads: the user-interface thread only (Qt event loop).
#include "platform/sys/file_lock.h"
#include "platform/sys/trusted_path.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLocalServer;
class QLocalSocket;

namespace telvana::app {

class SingleInstance final : public QObject {
public:
    // Longest line a later start sends, line end included.
    static constexpr qint64 kMaxLineBytes = 4096;
    static constexpr std::chrono::milliseconds kConnectionTimeout{5000};

    explicit SingleInstance(std::chrono::milliseconds connectionTimeout = kConnectionTimeout);
    ~SingleInstance() override;

    // True when this process is the first; it then listens for later ones.
    bool Acquire();
    // From a later process: passes `message` to the first. False when it
    // could not be reached.
    bool SendToFirst(const std::string& message);

    // The first process hears what later ones sent ("", "/exit" or
    // "/cmd N [P]"), as any sender wrote it: to be checked before use.
    std::function<void(const std::string& message)> onMessage;

    static std::string RuntimeFolder();
    // Opens `path` when it is a folder of this user's alone (not a link,
    // owned by us, mode 0700); an invalid descriptor and `why` otherwise.
    static telvana::sys::OwnedFd OpenPrivateFolder(const std::string& path, std::string* why);

private:
    void Serve(QLocalSocket* socket);
    void ReadLines(QLocalSocket* socket);
    std::string InFolder(const char* name) const;

    std::chrono::milliseconds connectionTimeout_;
    telvana::sys::OwnedFd folder_;
    std::optional<telvana::sys::FileLock> lock_;
    std::unique_ptr<QLocalServer> server_;
};

} // namespace telvana::app
