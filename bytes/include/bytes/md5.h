// MD5 (RFC 1321): the password digest that travels to the drive, the digests
// the utility functions print as hex, the simulator's stored password digest.
// The running state may hold secret bytes: it is wiped when it goes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "bytes/export.h"

namespace bytes {

class OUR_PLATFORM_API Md5 {
  public:
    static constexpr size_t kSize = 16;
    using Value = std::array<uint8_t, kSize>;

    Md5() { reset(); }
    ~Md5();
    Md5(const Md5&) = default;
    Md5& operator=(const Md5&) = default;

    void reset();
    void update(const void* data, size_t length);
    // The digest of what was hashed so far; the running state stays as it was.
    Value digest() const;

  private:
    void block(const uint8_t* block64);

    uint32_t state_[4];
    uint64_t length_;  // bytes hashed so far
    uint8_t pending_[64];
};

OUR_PLATFORM_API Md5::Value md5Of(const void* data, size_t length);

}  // namespace bytes
