#include "md5_digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

struct Md5Digest::Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Md5Digest::Md5Digest() : ctx_(std::make_unique<Context>()) { Init(); }
Md5Digest::~Md5Digest() = default;

void Md5Digest::Init() { EVP_DigestInit_ex(ctx_->ctx, EVP_md5(), nullptr); }

void Md5Digest::Update(const void* data, size_t length) {
    if (length > 0) EVP_DigestUpdate(ctx_->ctx, data, length);
}

void Md5Digest::Digest(uint8_t out[kSize]) const {
    // Finishing consumes a context, so finish a copy.
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    unsigned int n = 0;
    if (copy && EVP_MD_CTX_copy_ex(copy, ctx_->ctx) == 1 && EVP_DigestFinal_ex(copy, out, &n) == 1 &&
        n == kSize) {
        EVP_MD_CTX_free(copy);
        return;
    }
    EVP_MD_CTX_free(copy);
    std::memset(out, 0, kSize);
}

void Md5Digest::DigestOf(const void* data, size_t length, uint8_t* out, size_t outLength) {
    Md5Digest md5;
    md5.Update(data, length);
    uint8_t digest[kSize];
    md5.Digest(digest);
    std::memcpy(out, digest, std::min(outLength, kSize));
    OPENSSL_cleanse(digest, sizeof digest);
}
