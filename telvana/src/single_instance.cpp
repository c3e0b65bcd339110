#include "telvana/src/single_instance.h"

#include "telvana/timers/instance_lock.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telvana::app {

// The folder rules are the instance lock's, which the timer runner of
// telvana-cli takes too.
std::string SingleInstance::RuntimeFolder() { return timers::InstanceLock::RuntimeFolder(); }

telvana::sys::OwnedFd SingleInstance::OpenPrivateFolder(const std::string& path, std::string* why) {
    return timers::InstanceLock::OpenPrivateFolder(path, why);
}

SingleInstance::SingleInstance(std::chrono::milliseconds connectionTimeout)
    : connectionTimeout_(connectionTimeout) {
    if (!std::getenv("XDG_RUNTIME_DIR")) ::mkdir(RuntimeFolder().c_str(), 0700);
}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
}

// The folder reached through its descriptor: the path of what was checked.
std::string SingleInstance::InFolder(const char* name) const {
    return telvana::sys::descriptorPath(folder_.get()) + "/" + name;
}

bool SingleInstance::Acquire() {
    // A folder of someone else's could hand our socket to them.
    const std::string runtime = RuntimeFolder();
    std::string why;
    folder_ = OpenPrivateFolder(runtime, &why);
    if (!folder_.valid()) {
        std::fprintf(stderr, "telvana: %s is not a private folder of this user (%s): no single-instance check\n",
                     runtime.c_str(), why.c_str());
        return true;
    }
    lock_.emplace(telvana::sys::FileLock::tryLockAt(folder_.get(), "telvana.lock"));
    // A lock file that cannot be opened must not keep the user from TV.
    if (!lock_->valid()) return true;
    if (!lock_->held()) return false;
    server_ = std::make_unique<QLocalServer>();
    const QString socketPath = QString::fromStdString(InFolder("telvana.socket"));
    // Holding the lock proves any socket file left there is stale.
    QLocalServer::removeServer(socketPath);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath)) return true;
    connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) Serve(socket);
    });
    return true;
}

void SingleInstance::Serve(QLocalSocket* socket) {
    // Held to one line's worth: a sender that never ends its line cannot
    // grow this process's memory.
    socket->setReadBufferSize(kMaxLineBytes);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { ReadLines(socket); });
    QTimer::singleShot(connectionTimeout_, socket, [socket] { socket->abort(); });
}

void SingleInstance::ReadLines(QLocalSocket* socket) {
    while (socket->canReadLine()) {
        // readLine(n) hands back at most n - 1 bytes.
        const QByteArray line = socket->readLine(kMaxLineBytes + 1);
        if (!line.endsWith('\n')) return socket->abort(); // longer than a line may be
        if (onMessage) onMessage(line.trimmed().toStdString());
    }
    // A full buffer without a line end: the line is too long.
    if (socket->bytesAvailable() >= kMaxLineBytes) socket->abort();
}

bool SingleInstance::SendToFirst(const std::string& message) {
    if (!folder_.valid()) return false;
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(InFolder("telvana.socket")));
    if (!socket.waitForConnected(2000)) return false;
    socket.write(QByteArray::fromStdString(message + "\n"));
    const bool written = socket.waitForBytesWritten(2000);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(1000);
    return written;
}

} // namespace telvana::app
