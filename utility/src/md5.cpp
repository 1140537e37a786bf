// MD5 through OpenSSL's digest (the same bytes as RFC 1321).
#include "utility/md5.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "bytes/hex.h"

namespace utility {
namespace {

std::string toHex(const unsigned char* digest, unsigned length) {
    return bytes::hexOf(digest, length);
}

struct CtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::string md5OfString(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("MD5 is not available");
    }
    return toHex(digest, length);
}

std::string md5OfStream(std::istream& in) {
    std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("MD5 is not available");
    }
    char chunk[16384];
    while (in) {
        in.read(chunk, sizeof chunk);
        const auto got = in.gcount();
        if (got > 0) EVP_DigestUpdate(ctx.get(), chunk, static_cast<size_t>(got));
    }
    in.clear(std::ios::eofbit);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    return toHex(digest, length);
}

}  // namespace utility
