// Self-signed TLS certificates made at test time with OpenSSL, and an https
// server on loopback (cpp-httplib) that serves with one.
#pragma once

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <thread>

namespace tlstest {

struct Certificate {
    std::string certificatePem;
    std::string keyPem;
};

// A self-signed P-256 certificate for commonName with the given subject
// alternative names ("DNS:localhost,IP:127.0.0.1"), valid from an hour ago
// for a day. Each has a subject of its own, so trusting one never lends its
// trust to another made for the same name.
inline Certificate makeCertificate(const std::string& commonName, const std::string& altNames) {
    static int made = 0;
    const std::string organisation = "test certificate " + std::to_string(++made);
    Certificate out;
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), made);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(organisation.c_str()), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    const std::pair<int, std::string> extensions[] = {
        {NID_basic_constraints, "critical,CA:TRUE"},
        {NID_subject_alt_name, altNames},
    };
    for (const auto& [nid, value] : extensions) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());

    auto pem = [](auto write) {
        BIO* bio = BIO_new(BIO_s_mem());
        write(bio);
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        std::string text(data, size_t(size));
        BIO_free(bio);
        return text;
    };
    out.certificatePem = pem([&](BIO* b) { PEM_write_bio_X509(b, cert); });
    out.keyPem = pem(
        [&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

template <class Read>
auto readPem(const std::string& pem, Read read) {
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    auto* value = read(bio);
    BIO_free(bio);
    return value;
}

// An https server on 127.0.0.1 with a port of its own, listening on a thread
// until destroyed. Add handlers to server() before start().
class LoopbackServer {
  public:
    explicit LoopbackServer(const Certificate& certificate)
        : certificate_(
              readPem(certificate.certificatePem,
                      [](BIO* b) { return PEM_read_bio_X509(b, nullptr, nullptr, nullptr); }),
              X509_free),
          key_(
              readPem(certificate.keyPem,
                      [](BIO* b) { return PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr); }),
              EVP_PKEY_free),
          server_(certificate_.get(), key_.get()) {}
    ~LoopbackServer() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    httplib::SSLServer& server() { return server_; }

    int start() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() ends only a loop that has begun: wait for it.
        while (!server_.is_running()) std::this_thread::yield();
        return port_;
    }

  private:
    std::unique_ptr<X509, void (*)(X509*)> certificate_;
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key_;
    httplib::SSLServer server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace tlstest
