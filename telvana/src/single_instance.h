#pragma once
// One Telvana per user: the first process holds an flock'd file in
// $XDG_RUNTIME_DIR and listens on a local socket beside it; a later start
// finds the lock taken, hands its command line's "/exit" (or nothing) to the
// first and ends without a window.
#include "platform/sys/file_lock.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLocalServer;

namespace telvana::app {

class SingleInstance final : public QObject {
public:
    SingleInstance();
    ~SingleInstance() override;

    // True when this process is the first; it then listens for later ones.
    bool Acquire();
    // From a later process: passes `message` to the first. False when it
    // could not be reached.
    bool SendToFirst(const std::string& message);

    // The first process hears what later ones sent ("" or "/exit").
    std::function<void(const std::string& message)> onMessage;

    static std::string RuntimeFolder();

private:
    std::string lockPath_;
    std::string socketPath_;
    std::optional<telvana::sys::FileLock> lock_;
    std::unique_ptr<QLocalServer> server_;
};

} // namespace telvana::app
