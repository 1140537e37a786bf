#include "single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <chrono>

namespace app {
namespace {

constexpr char kShowRequest[] = "show\n";
constexpr int kConnectTimeoutMs = 2000;

}  // namespace

SingleInstance::SingleInstance(const QString& name, QObject* parent)
    : QObject(parent), name_(name) {
    // Beside the lock: a folder of this user's alone (mode 0700), scoped like
    // the lock to the scene of simulated drives.
    const auto lockFile = platform::namedLockPath(name.toStdString());
    if (!lockFile.empty()) {
        socketPath_ =
            QString::fromStdString((lockFile.parent_path() / name.toStdString()).string()) +
            QStringLiteral(".sock");
    }
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::activateRunningInstance() {
    lock_ = platform::NamedLock::open(name_.toStdString());
    if (!lock_) return false;
    if (lock_->lock(std::chrono::milliseconds(0))) {
        listen();
        return false;
    }
    lock_.reset();
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (socket.waitForConnected(kConnectTimeoutMs)) {
        socket.write(kShowRequest);
        socket.waitForBytesWritten(kConnectTimeoutMs);
        socket.disconnectFromServer();
    } else {
        qWarning("Running copy found, but it does not answer: %s",
                 qUtf8Printable(socket.errorString()));
    }
    return true;
}

void SingleInstance::listen() {
    if (socketPath_.isEmpty()) return;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock: a socket file left there belongs to a copy that died.
    QLocalServer::removeServer(socketPath_);
    if (!server_->listen(socketPath_)) {
        qWarning("Cannot listen for later starts: %s", qUtf8Printable(server_->errorString()));
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::readRequests);
}

void SingleInstance::readRequests() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto drain = [this, socket] {
            while (socket->canReadLine()) {
                if (socket->readLine(64) == kShowRequest) emit activationRequested();
            }
        };
        connect(socket, &QLocalSocket::readyRead, this, drain);
        drain();
    }
}

}  // namespace app
