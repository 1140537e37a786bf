// An HTTPS server on loopback for the update-check tests: a key and a
// self-signed certificate for "localhost" made at start, requests recorded,
// replies scripted. A reply can be held back until the server stops (the
// client's time-out).
#pragma once

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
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
            response.set_content(reply.body, "application/json");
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

  private:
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
};

}  // namespace routertest
