// An HTTPS server on loopback for the update-check tests: a key and a
// self-signed certificate for "localhost" made at start, requests recorded,
// replies scripted. A reply can be held back until the server stops (the
// client's time-out), or streamed: slowly, or without end. RawTlsServer
// below answers below HTTP, for what the library's server cannot send.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace routertest {

struct ReceivedRequest {
    std::string method;
    std::string path;  // without the query
    std::multimap<std::string, std::string> params;
    httplib::Headers headers;
    std::string body;
};

struct ScriptedReply {
    int status = 200;
    std::string body;
    bool hold = false;  // answer only when the server stops
    // piece > 0: in place of body, pieces of that many 'x' bytes, pause
    // apart, until the client goes or the server stops. With announced set
    // the reply says that length, else it is chunked (and endless).
    size_t piece = 0;
    std::chrono::milliseconds pause{0};
    size_t announced = 0;
};

namespace detail {

inline void writePem(const std::filesystem::path& path, const std::function<int(FILE*)>& write) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file) throw std::runtime_error("cannot write " + path.string());
    const int ok = write(file);
    std::fclose(file);
    if (ok != 1) throw std::runtime_error("cannot encode " + path.string());
}

// A P-256 key and a certificate for "localhost" signed with it.
inline void makeCertificate(const std::filesystem::path& certFile,
                            const std::filesystem::path& keyFile) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!key || !cert) throw std::runtime_error("no key");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] :
         {std::pair<int, const char*>{NID_subject_alt_name, "DNS:localhost"},
          {NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        if (!ext) throw std::runtime_error("no extension");
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) throw std::runtime_error("no sign");
    writePem(certFile, [&](FILE* f) { return PEM_write_X509(f, cert.get()); });
    writePem(keyFile, [&](FILE* f) {
        return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
}

}  // namespace detail

class LocalHttpsServer {
  public:
    // The certificate and key go into folder; the server listens on a free
    // port of 127.0.0.1.
    explicit LocalHttpsServer(const std::filesystem::path& folder)
        : certFile_(folder / "server.pem"), keyFile_(folder / "server.key") {
        detail::makeCertificate(certFile_, keyFile_);
        server_ = std::make_unique<httplib::SSLServer>(certFile_.c_str(), keyFile_.c_str());
        if (!server_->is_valid()) throw std::runtime_error("no TLS server");
        // A streamed reply to a client that went ends soon, and so does the stop.
        server_->set_write_timeout(1, 0);
        server_->Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
            ScriptedReply reply;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                received_.push_back(
                    {request.method, request.path, request.params, request.headers, request.body});
                reply = reply_;
            }
            if (reply.hold) {
                std::unique_lock<std::mutex> lock(mutex_);
                released_.wait(lock, [this] { return stopping_; });
            }
            response.status = reply.status;
            if (reply.piece == 0) {
                response.set_content(reply.body, "application/json");
            } else if (reply.announced > 0) {
                response.set_content_provider(
                    reply.announced, "application/json",
                    [this, reply](size_t, size_t left, httplib::DataSink& sink) {
                        return sendPiece(sink, std::min(left, reply.piece), reply.pause);
                    });
            } else {
                response.set_chunked_content_provider(
                    "application/json", [this, reply](size_t, httplib::DataSink& sink) {
                        return sendPiece(sink, reply.piece, reply.pause);
                    });
            }
        });
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("no port");
        // Connections wait in the bound socket's backlog until the loop runs.
        thread_ = std::thread([this] { server_->listen_after_bind(); });
    }

    ~LocalHttpsServer() { stop(); }

    // Stops listening: afterwards its port is closed.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        released_.notify_all();
        if (thread_.joinable()) {
            // A stop before the loop runs would not reach it.
            while (!server_->is_running()) std::this_thread::yield();
            server_->stop();
            thread_.join();
        }
    }

    void reply(ScriptedReply reply) {
        std::lock_guard<std::mutex> lock(mutex_);
        reply_ = std::move(reply);
    }
    std::vector<ReceivedRequest> received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

    int port() const { return port_; }
    const std::filesystem::path& certificate() const { return certFile_; }
    const std::filesystem::path& key() const { return keyFile_; }
    // Bytes of streamed bodies sent so far.
    uint64_t streamed() const { return streamed_; }

  private:
    bool sendPiece(httplib::DataSink& sink, size_t size, std::chrono::milliseconds pause) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (released_.wait_for(lock, pause, [this] { return stopping_; })) return false;
        }
        const std::string piece(size, 'x');
        if (!sink.write(piece.data(), piece.size())) return false;
        streamed_ += size;
        return true;
    }

    std::filesystem::path certFile_;
    std::filesystem::path keyFile_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable released_;
    bool stopping_ = false;
    ScriptedReply reply_;
    std::vector<ReceivedRequest> received_;
    std::atomic<uint64_t> streamed_{0};
};

// A TLS listener on loopback, one connection at a time, that either never
// answers the handshake or, after it, sends a status line and a header line
// that never ends.
class RawTlsServer {
  public:
    enum class Script { NoHandshake, EndlessHeader };

    RawTlsServer(const std::filesystem::path& certFile, const std::filesystem::path& keyFile,
                 Script script)
        : script_(script) {
        context_.reset(SSL_CTX_new(TLS_server_method()));
        if (!context_ ||
            SSL_CTX_use_certificate_file(context_.get(), certFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(context_.get(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            throw std::runtime_error("no TLS context");
        }
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("no port");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~RawTlsServer() {
        stopping_ = true;
        thread_.join();
        ::close(listener_);
    }

    int port() const { return port_; }
    uint64_t sent() const { return sent_; }

  private:
    // Waits for the socket or the stop; false once stopping.
    bool waitFor(int fd, short events) const {
        while (!stopping_) {
            pollfd p{fd, events, 0};
            if (::poll(&p, 1, 20) > 0) return true;
        }
        return false;
    }

    void serve() {
        // A client that goes makes our writes fail, not the process end.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        while (waitFor(listener_, POLLIN)) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            if (script_ == Script::NoHandshake) {
                // Held open, silent, until the client gives up.
                char buffer[512];
                while (waitFor(fd, POLLIN)) {
                    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
                }
            } else {
                flood(fd);
            }
            ::close(fd);
        }
    }

    void flood(int fd) {
        std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context_.get()), SSL_free);
        SSL_set_fd(ssl.get(), fd);
        if (SSL_accept(ssl.get()) != 1) return;
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const int n = SSL_read(ssl.get(), buffer, sizeof buffer);
            if (n <= 0) return;
            request.append(buffer, size_t(n));
        }
        const std::string start = "HTTP/1.1 200 OK\r\nX-Flood: ";
        if (SSL_write(ssl.get(), start.data(), int(start.size())) <= 0) return;
        // A client that stops reading and goes away may leave the connection
        // with no window and no reset: writes time out, the stop is seen.
        timeval timeout{0, 100 * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        const std::string piece(16 * 1024, 'a');
        while (!stopping_) {
            const int n = SSL_write(ssl.get(), piece.data(), int(piece.size()));
            if (n > 0) {
                sent_ += uint64_t(n);
            } else if (SSL_get_error(ssl.get(), n) != SSL_ERROR_WANT_WRITE) {
                break;
            }
        }
    }

    Script script_;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_{nullptr, SSL_CTX_free};
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> sent_{0};
    std::thread thread_;
};

}  // namespace routertest
