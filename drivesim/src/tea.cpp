/*
 * Implements the TEA block cipher on 8-byte blocks with a 128-bit key; key and block words are
 * read little-endian. teaEncrypt and teaDecrypt work in place on each whole 8-byte block, and
 * leave a tail shorter than 8 bytes unchanged. dwordSum adds little-endian 32-bit words modulo
 * 2^32.
 */
#include "drivesim/tea.h"

namespace drivesim {
namespace {

constexpr uint32_t kDelta = 0x9E3779B9u;

uint32_t load32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void store32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// The key as four little-endian words, loaded once per block.
struct Words {
    uint32_t k[4];
    explicit Words(const TeaKey& key) {
        for (int i = 0; i < 4; ++i) k[i] = load32(key.data() + 4 * i);
    }
};

}  // namespace

void teaEncipherBlock(uint8_t* block8, const TeaKey& key) {
    Words w(key);
    uint32_t v0 = load32(block8), v1 = load32(block8 + 4), sum = 0;
    for (int i = 0; i < 32; ++i) {
        sum += kDelta;
        v0 += ((v1 << 4) + w.k[0]) ^ (v1 + sum) ^ ((v1 >> 5) + w.k[1]);
        v1 += ((v0 << 4) + w.k[2]) ^ (v0 + sum) ^ ((v0 >> 5) + w.k[3]);
    }
    store32(block8, v0);
    store32(block8 + 4, v1);
}

void teaDecipherBlock(uint8_t* block8, const TeaKey& key) {
    Words w(key);
    // C6EF3720h is kDelta × 32 modulo 2^32, the sum the 32 enciphering rounds end on. Deciphering
    // undoes the rounds in reverse order from there.
    uint32_t v0 = load32(block8), v1 = load32(block8 + 4), sum = 0xC6EF3720u;
    for (int i = 0; i < 32; ++i) {
        v1 -= ((v0 << 4) + w.k[2]) ^ (v0 + sum) ^ ((v0 >> 5) + w.k[3]);
        v0 -= ((v1 << 4) + w.k[0]) ^ (v1 + sum) ^ ((v1 >> 5) + w.k[1]);
        sum -= kDelta;
    }
    store32(block8, v0);
    store32(block8 + 4, v1);
}

void teaEncrypt(uint8_t* data, size_t length, const TeaKey& key) {
    for (size_t i = 0; i + 8 <= length; i += 8) teaEncipherBlock(data + i, key);
}

void teaDecrypt(uint8_t* data, size_t length, const TeaKey& key) {
    for (size_t i = 0; i + 8 <= length; i += 8) teaDecipherBlock(data + i, key);
}

// count is in 32-bit words, so 4 × count bytes are read; the sum wraps modulo 2^32.
uint32_t dwordSum(const uint8_t* data, size_t count) {
    uint32_t sum = 0;
    for (size_t i = 0; i < count; ++i) sum += load32(data + 4 * i);
    return sum;
}

}  // namespace drivesim
