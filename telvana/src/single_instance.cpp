#include "telvana/src/single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace telvana::app {

std::string SingleInstance::RuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return runtime;
    // Without a runtime folder, a per-user name in /tmp (the lock file is
    // opened with O_NOFOLLOW, so a planted link is refused).
    return "/tmp/telvana-" + std::to_string(::getuid());
}

SingleInstance::SingleInstance() {
    const std::string folder = RuntimeFolder();
    if (!std::getenv("XDG_RUNTIME_DIR")) ::mkdir(folder.c_str(), 0700);
    lockPath_ = folder + "/telvana.lock";
    socketPath_ = folder + "/telvana.socket";
}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
}

bool SingleInstance::Acquire() {
    // A folder of someone else's could hand our socket to them.
    struct stat folder {};
    const std::string runtime = RuntimeFolder();
    if (::stat(runtime.c_str(), &folder) != 0 || folder.st_uid != ::getuid() || (folder.st_mode & 0077) != 0) {
        std::fprintf(stderr, "telvana: %s is not a private folder of this user: no single-instance check\n",
                     runtime.c_str());
        return true;
    }
    lock_.emplace(telvana::sys::FileLock::tryLock(lockPath_));
    // A lock file that cannot be opened must not keep the user from TV.
    if (!lock_->valid()) return true;
    if (!lock_->held()) return false;
    server_ = std::make_unique<QLocalServer>();
    // Holding the lock proves any socket file left there is stale.
    QLocalServer::removeServer(QString::fromStdString(socketPath_));
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(QString::fromStdString(socketPath_))) return true;
    connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                while (socket->canReadLine()) {
                    const std::string line = socket->readLine().trimmed().toStdString();
                    if (onMessage) onMessage(line);
                }
            });
        }
    });
    return true;
}

bool SingleInstance::SendToFirst(const std::string& message) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socketPath_));
    if (!socket.waitForConnected(2000)) return false;
    socket.write(QByteArray::fromStdString(message + "\n"));
    const bool written = socket.waitForBytesWritten(2000);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(1000);
    return written;
}

} // namespace telvana::app
