#include "single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <chrono>

namespace app {
namespace {

constexpr char kShowRequest[] = "show\n";
constexpr char kShownAnswer[] = "shown\n";
constexpr int kConnectTimeoutMs = 2000;

// The display the program's windows go to, as a part of a lock name: the X
// server of $DISPLAY ("host:number", the screen left out; no host and "unix"
// are the same local server), else the Wayland socket; empty without either.
QString displayScope() {
    QString scope;
    const QString x = qEnvironmentVariable("DISPLAY");
    const int colon = x.lastIndexOf(':');
    if (colon >= 0) {
        const QString host = x.left(colon);
        const QString number = x.mid(colon + 1).section('.', 0, 0);
        scope = host.isEmpty() || host == QLatin1String("unix") ? number : host + '_' + number;
    } else if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY")) {
        scope = qEnvironmentVariable("WAYLAND_DISPLAY");
    }
    for (QChar& c : scope) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != '-' && c != '.') c = '_';
    }
    return scope.left(48);
}

QString scopedName(const QString& name) {
    const QString scope = displayScope();
    return scope.isEmpty() ? name : name + "-" + scope;
}

}  // namespace

// One copy per display, as the window a second start raises is looked for
// among the windows of its own desktop.
SingleInstance::SingleInstance(const QString& name, QObject* parent)
    : QObject(parent), name_(scopedName(name)) {
    // Beside the lock: a folder of this user's alone (mode 0700), scoped like
    // the lock to the scene of simulated drives.
    const auto lockFile = platform::namedLockPath(name_.toStdString());
    if (!lockFile.empty()) {
        socketPath_ =
            QString::fromStdString((lockFile.parent_path() / name_.toStdString()).string()) +
            QStringLiteral(".sock");
    }
}

SingleInstance::~SingleInstance() = default;

SingleInstance::RunningCopy SingleInstance::activateRunningInstance() {
    lock_ = platform::NamedLock::open(name_.toStdString());
    if (!lock_) return RunningCopy::none;
    if (lock_->lock(std::chrono::milliseconds(0))) {
        listen();
        return RunningCopy::none;
    }
    lock_.reset();
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(kConnectTimeoutMs)) return RunningCopy::notAnswering;
    socket.write(kShowRequest);
    // Its answer says the window came forward; a connection the system took
    // for a copy that no longer serves it stays unanswered.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(kConnectTimeoutMs)) return RunningCopy::notAnswering;
    }
    return socket.readLine(64) == kShownAnswer ? RunningCopy::broughtForward
                                               : RunningCopy::notAnswering;
}

bool SingleInstance::waitForEarlierCopy(std::chrono::milliseconds timeout) {
    lock_ = platform::NamedLock::open(name_.toStdString());
    if (!lock_ || !lock_->lock(timeout)) {
        lock_.reset();
        return false;
    }
    listen();
    return true;
}

void SingleInstance::stopListening() {
    if (server_) server_->close();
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
                if (socket->readLine(64) != kShowRequest) continue;
                emit activationRequested();
                socket->write(kShownAnswer);
                socket->flush();
            }
        };
        connect(socket, &QLocalSocket::readyRead, this, drain);
        drain();
    }
}

}  // namespace app
