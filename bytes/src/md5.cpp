/*
 * Implements MD5 in streaming form. update collects input into 64-byte blocks, block mixes each
 * full block into the four state words, and digest pads a copy so hashing can go on afterwards.
 * Bytes that may be secret are wiped: the destructor clears pending_ and state_, and block clears
 * its copy of the message words.
 */
#include "bytes/md5.h"

#include <cstring>

#include "bytes/order.h"
#include "bytes/secret.h"

namespace bytes {
namespace {

// Per-step shift amounts and the sines table of the four rounds.
constexpr uint8_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// n is always between 4 and 23 here, so neither shift reaches 32.
uint32_t rotateLeft(uint32_t x, int n) {
    return x << n | x >> (32 - n);
}

}  // namespace

// This also runs for the copies digest makes, so their padded state is cleared too.
Md5::~Md5() {
    wipe(pending_, sizeof pending_);
    wipe(state_, sizeof state_);
}

void Md5::reset() {
    state_[0] = 0x67452301;
    state_[1] = 0xefcdab89;
    state_[2] = 0x98badcfe;
    state_[3] = 0x10325476;
    length_ = 0;
    std::memset(pending_, 0, sizeof pending_);
}

void Md5::block(const uint8_t* block64) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = le32(block64 + 4 * i);
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        // Each quarter of the 64 steps has its own mixing function and its own order of message
        // words. For example, step 16 reads word 1, step 32 reads word 5 and step 48 reads word 0.
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // The four words rotate one place per step.
        const uint32_t next = b + rotateLeft(a + f + kSine[i] + m[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // The block's result is added to the previous state rather than replacing it, which chains the
    // blocks together.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    wipe(m, sizeof m);
}

void Md5::update(const void* data, size_t length) {
    const uint8_t* in = static_cast<const uint8_t*>(data);
    // used counts the bytes of an unfinished block waiting in pending_, and it must be read before
    // length_ grows. For example, with 60 bytes waiting and 10 arriving, 4 complete the block and
    // 6 are left for the loop and the tail copy.
    size_t used = size_t(length_ % 64);
    length_ += length;
    if (used > 0) {
        const size_t take = length < 64 - used ? length : 64 - used;
        std::memcpy(pending_ + used, in, take);
        in += take;
        length -= take;
        used += take;
        // Still short of a block, so everything stays in pending_.
        if (used < 64) return;
        block(pending_);
    }
    // Whole blocks are hashed straight from the input without copying.
    for (; length >= 64; in += 64, length -= 64) block(in);
    if (length > 0) std::memcpy(pending_, in, length);
}

Md5::Value Md5::digest() const {
    // Padding a copy leaves this object untouched, which lets digest be const and be called
    // between updates.
    Md5 last(*this);
    const uint64_t bits = length_ * 8;
    // 0x80, zeros up to 56 bytes into the block, then the bit count.
    uint8_t tail[72] = {0x80};
    const size_t used = size_t(length_ % 64);
    // The bit count must land in the last 8 bytes of a block. With 10 bytes used, pad is 46 and 10
    // + 46 + 8 = 64. With 60 used, pad is 60 and the padding runs into a second block: 60 + 60 + 8
    // = 128. The tail array is sized for the largest case, used 56 with pad 64.
    const size_t pad = used < 56 ? 56 - used : 120 - used;
    putLe64(tail + pad, bits);
    // This update ends exactly on a block edge, so afterwards the copy's state_ holds the digest.
    last.update(tail, pad + 8);
    Value out;
    for (int i = 0; i < 4; ++i) putLe32(out.data() + 4 * i, last.state_[i]);
    return out;
}

Md5::Value md5Of(const void* data, size_t length) {
    Md5 md5;
    md5.update(data, length);
    return md5.digest();
}

}  // namespace bytes
