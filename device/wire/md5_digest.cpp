// The password digest that goes to the drive, on the byte library's MD5.
#include "md5_digest.h"

#include <algorithm>
#include <cstring>

#include "bytes/md5.h"
#include "bytes/secret.h"

namespace sealcore {

// Keeps the byte library's MD5 state out of the header. ctx_ is created once in the constructor,
// and Init resets it for reuse.
struct Md5Digest::Context {
    bytes::Md5 md5;
};

Md5Digest::Md5Digest() : ctx_(std::make_unique<Context>()) {}
Md5Digest::~Md5Digest() = default;

void Md5Digest::Init() {
    ctx_->md5.reset();
}

void Md5Digest::Update(const void* data, size_t length) {
    if (length > 0) ctx_->md5.update(data, length);
}

// The 16 bytes are copied out before the temporary digest is wiped.
void Md5Digest::Digest(uint8_t out[kSize]) const {
    bytes::Md5::Value digest = ctx_->md5.digest();
    std::memcpy(out, digest.data(), kSize);
    bytes::wipe(digest.data(), digest.size());
}

// Hashes on a fresh object, so any other instance's state is untouched. The local digest is wiped
// once its prefix is copied.
void Md5Digest::DigestOf(const void* data, size_t length, uint8_t* out, size_t outLength) {
    Md5Digest md5;
    md5.Update(data, length);
    uint8_t digest[kSize];
    md5.Digest(digest);
    std::memcpy(out, digest, std::min(outLength, kSize));
    bytes::wipe(digest, sizeof digest);
}

}  // namespace sealcore
