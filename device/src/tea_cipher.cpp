/*
 * The TEA block cipher and its use over buffers. Encrypt and decrypt load each 8-byte block and
 * the key as little-endian words, run 32 cycles of the Feistel rounds, and store the block back in
 * place. Blocks are independent, so a buffer is handled block by block in order.
 */
#include "tea_cipher.h"

namespace {

constexpr uint32_t kDelta = 0x9E3779B9u;
constexpr uint32_t kDecipherSum = 0xC6EF3720u;  // kDelta * 32, wrapped
constexpr int kCycles = 32;

uint32_t load32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void store32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

struct KeyWords {
    uint32_t k[4];
    explicit KeyWords(const TeaKey& key) {
        for (int i = 0; i < 4; ++i) k[i] = load32(key.data() + 4 * i);
    }
};

}  // namespace

void TeaEncipherBlock(uint8_t block[8], const TeaKey& key) {
    const KeyWords w(key);
    uint32_t v0 = load32(block), v1 = load32(block + 4), sum = 0;
    // sum grows before each cycle, so cycle i uses kDelta*(i+1), ending at kDecipherSum.
    for (int i = 0; i < kCycles; ++i) {
        sum += kDelta;
        v0 += ((v1 << 4) + w.k[0]) ^ (v1 + sum) ^ ((v1 >> 5) + w.k[1]);
        v1 += ((v0 << 4) + w.k[2]) ^ (v0 + sum) ^ ((v0 >> 5) + w.k[3]);
    }
    store32(block, v0);
    store32(block + 4, v1);
}

void TeaDecipherBlock(uint8_t block[8], const TeaKey& key) {
    const KeyWords w(key);
    uint32_t v0 = load32(block), v1 = load32(block + 4), sum = kDecipherSum;
    for (int i = 0; i < kCycles; ++i) {
        // Undoes the encipher steps in reverse order: v1 first, then v0, and sum falls after each
        // cycle.
        v1 -= ((v0 << 4) + w.k[2]) ^ (v0 + sum) ^ ((v0 >> 5) + w.k[3]);
        v0 -= ((v1 << 4) + w.k[0]) ^ (v1 + sum) ^ ((v1 >> 5) + w.k[1]);
        sum -= kDelta;
    }
    store32(block, v0);
    store32(block + 4, v1);
}

void TeaEncrypt(uint8_t* buffer, size_t length, const TeaKey& key) {
    // The key words are rebuilt for each block; bytes past the last whole block stay untouched.
    for (size_t i = 0; i + 8 <= length; i += 8) TeaEncipherBlock(buffer + i, key);
}

void TeaDecrypt(uint8_t* buffer, size_t length, const TeaKey& key) {
    for (size_t i = 0; i + 8 <= length; i += 8) TeaDecipherBlock(buffer + i, key);
}
