/*
 * Drives a page of another process through remote debugging over plain TCP, with a hand-made
 * WebSocket. connect checks /proc until the owner process listens on the port, polls the engine's
 * /json/list until a matching page appears, then upgrades a socket to that page. evaluate and
 * waitFor then send masked text frames and read frames back. pending_ holds bytes read but not yet
 * used, such as those arriving right after the handshake head, and readBytes always takes them
 * first. nextId_ pairs each request with its answer, and every step draws on one deadline through
 * remaining().
 */
#include "devtools_client.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace apptest {
namespace {

// The engine's list of pages, or empty while it does not answer.
QJsonArray listPages(int port) {
    // A socket of its own for each call; the list request is closed once answered.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!socket.waitForConnected(1000)) return {};
    // The engine's server speaks HTTP/1.1 only.
    // The page addresses in the answer are made from the Host line.
    socket.write("GET /json/list HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                 "\r\nConnection: close\r\n\r\n");
    QByteArray response;
    // body is the index of the blank line that ends the head, and -1 until it arrives. length
    // stays -1 without a Content-Length, and reading then goes on until the server closes or is
    // silent for 2 s.
    int body = -1;
    qint64 length = -1;
    while (socket.waitForReadyRead(2000)) {
        response += socket.readAll();
        if (body < 0 && (body = response.indexOf("\r\n\r\n")) >= 0) {
            const QByteArray head = response.left(body).toLower();
            // "content-length:" has 15 characters, so the value starts 15 past at and runs to that
            // line's newline.
            const int at = head.indexOf("content-length:");
            if (at >= 0)
                length = head.mid(at + 15, head.indexOf('\n', at) - at - 15).trimmed().toLongLong();
        }
        // Stops once the whole body is in: with the blank line at 100 and a length of 50, that is
        // at 154 bytes.
        if (body >= 0 && length >= 0 && response.size() - body - 4 >= length) break;
    }
    // A head that never ended gives empty; a body that is not a JSON array also comes back empty
    // from array().
    if (body < 0) return {};
    return QJsonDocument::fromJson(response.mid(body + 4)).array();
}

enum class Listener { None, Owner, Other };

// Who listens on the loopback TCP port: nobody yet, the process owner (its
// open files hold the listening socket), or another program.
Listener listenerOf(int port, pid_t owner) {
    // Kept in the form "socket:[inode]" that /proc/<pid>/fd links point to.
    std::vector<std::string> sockets;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            // local is hex address:hex port, so "0100007F:1F90" is port 8080; any local address on
            // the port counts.
            const size_t colon = local.rfind(':');
            if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
            if (std::strtol(local.c_str() + colon + 1, nullptr, 16) != port) continue;
            sockets.push_back("socket:[" + inode + "]");
        }
    }
    if (sockets.empty()) return Listener::None;
    std::error_code error;
    // An fd folder that cannot be read, for example because the owner has gone, ends the loop at
    // once and gives Other.
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(owner) + "/fd", error)) {
        // A failed read gives an empty path, which matches no socket.
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        if (std::find(sockets.begin(), sockets.end(), target) != sockets.end()) {
            return Listener::Owner;
        }
    }
    return Listener::Other;
}

// At least 1 ms, so an expired or endless deadline never passes 0 or -1 to a Qt wait, which would
// mean no wait or no timeout.
int remaining(const QDeadlineTimer& deadline) {
    return int(qMax<qint64>(1, deadline.remainingTime()));
}

}  // namespace

// The system picks the port for port 0; the server closes on return. It is 0 if listening failed.
int freeLoopbackPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

bool DevToolsClient::connect(int port, const QString& urlPart, int deadlineMs, pid_t owner) {
    QDeadlineTimer deadline(deadlineMs);
    // With no owner the check is skipped. The message names what the last check of l saw.
    for (Listener l; owner > 0 && (l = listenerOf(port, owner)) != Listener::Owner;) {
        if (deadline.hasExpired()) {
            lastError_ = QStringLiteral("port %1: %2")
                             .arg(port)
                             .arg(l == Listener::Other ? "another program listens there"
                                                       : "nobody listens there");
            return false;
        }
        QThread::msleep(100);
    }
    QString socketUrl;
    // Polled every 100 ms; when several pages match, the last one listed wins.
    while (socketUrl.isEmpty()) {
        for (const QJsonValue& page : listPages(port)) {
            const QJsonObject o = page.toObject();
            if (o.value("type").toString() == QLatin1String("page") &&
                o.value("url").toString().contains(urlPart)) {
                socketUrl = o.value("webSocketDebuggerUrl").toString();
            }
        }
        if (socketUrl.isEmpty()) {
            if (deadline.hasExpired()) {
                lastError_ = QStringLiteral("no page at ") + urlPart;
                return false;
            }
            QThread::msleep(100);
        }
    }
    const QUrl url(socketUrl);
    socket_.connectToHost(url.host(), quint16(url.port()));
    // The socket connect gets only what is left of the one deadline.
    if (!socket_.waitForConnected(remaining(deadline))) {
        lastError_ = socket_.errorString();
        return false;
    }
    // A key of 16 random bytes, sent base64 in the upgrade request.
    QByteArray nonce(16, '\0');
    for (char& c : nonce) c = char(QRandomGenerator::global()->bounded(256));
    socket_.write("GET " + url.path().toUtf8() +
                  " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(url.port()) +
                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " +
                  nonce.toBase64() + "\r\nSec-WebSocket-Version: 13\r\n\r\n");
    QByteArray head;
    while (!head.contains("\r\n\r\n")) {
        if (!socket_.waitForReadyRead(remaining(deadline))) {
            lastError_ = QStringLiteral("no handshake answer");
            return false;
        }
        head += socket_.readAll();
    }
    const int end = head.indexOf("\r\n\r\n") + 4;
    // Bytes after the head may already begin the first frame, so they are kept for readBytes.
    pending_ = head.mid(end);
    // Only a 101 answer switches to WebSocket; any other head becomes the error text.
    if (!head.startsWith("HTTP/1.1 101")) {
        lastError_ = QString::fromLatin1(head.left(end));
        return false;
    }
    return true;
}

bool DevToolsClient::sendText(const QByteArray& payload) {
    QByteArray frame;
    // 0x81 sets the final-frame bit and opcode 1 (text); 0x80 in the next byte marks the payload
    // as masked.
    frame.append(char(0x81));  // the whole message, as text
    const quint64 size = quint64(payload.size());
    // Sizes under 126 fit in 7 bits; up to 65535 take 126 and 2 big-endian bytes; larger take 127
    // and 8 bytes. A 300-byte payload gives 0xFE, 0x01, 0x2C.
    if (size < 126) {
        frame.append(char(0x80 | size));
    } else if (size < 65536) {
        frame.append(char(0x80 | 126));
        frame.append(char(size >> 8)).append(char(size & 0xFF));
    } else {
        frame.append(char(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8) frame.append(char((size >> shift) & 0xFF));
    }
    // A client masks what it sends.
    char mask[4];
    for (char& c : mask) c = char(QRandomGenerator::global()->bounded(256));
    frame.append(mask, 4);
    // Each payload byte is XORed with mask byte i % 4.
    for (quint64 i = 0; i < size; ++i) frame.append(char(payload[int(i)] ^ mask[i % 4]));
    if (socket_.write(frame) != frame.size()) return false;
    // Succeeds if the frame went out within 5 s or nothing is left queued.
    return socket_.waitForBytesWritten(5000) || socket_.bytesToWrite() == 0;
}

bool DevToolsClient::readBytes(QByteArray& into, qint64 count, int deadlineMs) {
    QDeadlineTimer deadline(deadlineMs);
    while (pending_.size() < count) {
        // Fails only when the socket is closed and nothing more is buffered in it.
        if (socket_.state() != QAbstractSocket::ConnectedState && socket_.bytesAvailable() == 0) {
            return false;
        }
        // A wait that ends early without the deadline passing just loops again.
        if (!socket_.waitForReadyRead(remaining(deadline)) && deadline.hasExpired()) return false;
        pending_ += socket_.readAll();
    }
    // Bytes beyond count stay in pending_ for the next read.
    into = pending_.left(int(count));
    pending_.remove(0, int(count));
    return true;
}

std::optional<QByteArray> DevToolsClient::readMessage(int deadlineMs) {
    QDeadlineTimer deadline(deadlineMs);
    QByteArray message;
    for (;;) {
        QByteArray head;
        if (!readBytes(head, 2, remaining(deadline))) return std::nullopt;
        // The mask bit of the second byte is not read; the payload is taken as it comes.
        const bool fin = head[0] & 0x80;
        const int opcode = head[0] & 0x0F;
        quint64 size = quint8(head[1]) & 0x7F;
        if (size >= 126) {
            QByteArray extended;
            // Length 126 means 2 extra bytes and 127 means 8, big-endian: 0x01 0x2C gives 300.
            if (!readBytes(extended, size == 126 ? 2 : 8, remaining(deadline))) return std::nullopt;
            size = 0;
            for (char c : extended) size = (size << 8) | quint8(c);
        }
        QByteArray payload;
        // Control frames' payloads are read too, so the next frame starts at the right byte.
        if (!readBytes(payload, qint64(size), remaining(deadline))) return std::nullopt;
        if (opcode == 0x8) return std::nullopt;        // closed
        if (opcode == 0x9 || opcode == 0xA) continue;  // the engine does not ping; ignore
        // Fragments are joined until a frame with the final bit set.
        message += payload;
        if (fin) return message;
    }
}

std::optional<QJsonValue> DevToolsClient::evaluate(const QString& expression, int deadlineMs) {
    QDeadlineTimer deadline(deadlineMs);
    const int id = nextId_++;
    // returnByValue asks for the value as JSON rather than a reference, and awaitPromise waits for
    // a promise to settle.
    const QJsonObject request{
        {"id", id},
        {"method", "Runtime.evaluate"},
        {"params",
         QJsonObject{{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}}}};
    if (!sendText(QJsonDocument(request).toJson(QJsonDocument::Compact))) {
        lastError_ = QStringLiteral("cannot send: ") + socket_.errorString();
        return std::nullopt;
    }
    for (;;) {
        const std::optional<QByteArray> text = readMessage(remaining(deadline));
        if (!text) {
            lastError_ = QStringLiteral("no answer to ") + expression;
            return std::nullopt;
        }
        const QJsonObject answer = QJsonDocument::fromJson(*text).object();
        // Events have no id, which reads as 0, and ids start at 1, so they are skipped.
        if (answer.value("id").toInt() != id) continue;  // an event, or an older answer
        const QJsonObject result = answer.value("result").toObject();
        if (result.contains("exceptionDetails") || answer.contains("error")) {
            lastError_ = QString::fromUtf8(*text);
            return std::nullopt;
        }
        // An absent value, such as from undefined, comes back as an undefined QJsonValue.
        return result.value("result").toObject().value("value");
    }
}

bool DevToolsClient::waitFor(const QString& condition, int deadlineMs) {
    QDeadlineTimer deadline(deadlineMs);
    for (;;) {
        const std::optional<QJsonValue> value = evaluate(condition, remaining(deadline));
        // Only a JSON true counts. A failed evaluate is retried too, and then lastError_ keeps its
        // message.
        if (value && value->toBool()) return true;
        if (deadline.hasExpired()) {
            if (value) lastError_ = QStringLiteral("still false: ") + condition;
            return false;
        }
        QThread::msleep(50);
    }
}

}  // namespace apptest
