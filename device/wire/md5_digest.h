// MD5 (RFC 1321): the digest of passwords that travels to the drive, in the
// shape the encryption tool and the unlock call it (on the byte library's MD5).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace sealcore {

class Md5Digest {
  public:
    static constexpr size_t kSize = 16;

    Md5Digest();
    ~Md5Digest();
    Md5Digest(const Md5Digest&) = delete;
    Md5Digest& operator=(const Md5Digest&) = delete;

    void Init();
    void Update(const void* data, size_t length);
    // The digest of what was hashed so far; the running state stays as it was.
    void Digest(uint8_t out[kSize]) const;

    // Digest of data; the first min(outLength, 16) bytes go to out.
    static void DigestOf(const void* data, size_t length, uint8_t* out, size_t outLength);

  private:
    struct Context;
    std::unique_ptr<Context> ctx_;
};

}  // namespace sealcore
