// Drives a page of another process through the web engine's remote debugging
// protocol (a WebSocket on 127.0.0.1): runs script in the page and reads the
// result, as a person would click and read. Blocking; for tests and benches.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QTcpSocket>
#include <optional>

namespace apptest {

// A free TCP port on 127.0.0.1 at the time of asking.
int freeLoopbackPort();

class DevToolsClient {
  public:
    // Waits until the engine on port lists a page whose address contains
    // urlPart, then connects to it. False at the deadline. With an owner,
    // only once that process listens on the port: a port picked as free
    // may be taken by another program before the owner binds it.
    bool connect(int port, const QString& urlPart, int deadlineMs = 60000, pid_t owner = 0);

    // The value of a script expression (a promise is awaited); nullopt when
    // it threw or the connection failed (see lastError()).
    std::optional<QJsonValue> evaluate(const QString& expression, int deadlineMs = 30000);

    // Evaluates condition until it is true (or the deadline passes).
    bool waitFor(const QString& condition, int deadlineMs = 60000);

    QString lastError() const { return lastError_; }

  private:
    bool sendText(const QByteArray& payload);
    std::optional<QByteArray> readMessage(int deadlineMs);
    bool readBytes(QByteArray& into, qint64 count, int deadlineMs);

    QTcpSocket socket_;
    QByteArray pending_;
    int nextId_ = 1;
    QString lastError_;
};

}  // namespace apptest
