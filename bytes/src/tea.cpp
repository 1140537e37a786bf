/*
 * Implements TEA on 8-byte blocks. Each call loads the key as four little-endian words, runs 32
 * cycles in which each half of the block updates the other, and stores both halves back
 * little-endian. The buffer forms apply the block functions to each whole block on its own.
 */
#include "bytes/tea.h"

#include "bytes/order.h"

namespace bytes {
namespace {

constexpr uint32_t kDelta = 0x9E3779B9u;
constexpr uint32_t kDecipherSum = 0xC6EF3720u;  // kDelta * 32, wrapped
constexpr int kCycles = 32;

struct KeyWords {
    uint32_t k[4];
    explicit KeyWords(const TeaKey& key) {
        for (int i = 0; i < 4; ++i) k[i] = le32(key.data() + 4 * i);
    }
};

}  // namespace

void teaEncipherBlock(uint8_t* block8, const TeaKey& key) {
    const KeyWords w(key);
    // sum grows by kDelta before each cycle, so the last cycle uses kDelta * 32, the value
    // deciphering starts from.
    uint32_t v0 = le32(block8), v1 = le32(block8 + 4), sum = 0;
    for (int i = 0; i < kCycles; ++i) {
        sum += kDelta;
        v0 += ((v1 << 4) + w.k[0]) ^ (v1 + sum) ^ ((v1 >> 5) + w.k[1]);
        v1 += ((v0 << 4) + w.k[2]) ^ (v0 + sum) ^ ((v0 >> 5) + w.k[3]);
    }
    putLe32(block8, v0);
    putLe32(block8 + 4, v1);
}

void teaDecipherBlock(uint8_t* block8, const TeaKey& key) {
    const KeyWords w(key);
    // Deciphering replays the cycles in reverse. v1 is undone before v0, and sum falls by kDelta
    // after each cycle.
    uint32_t v0 = le32(block8), v1 = le32(block8 + 4), sum = kDecipherSum;
    for (int i = 0; i < kCycles; ++i) {
        v1 -= ((v0 << 4) + w.k[2]) ^ (v0 + sum) ^ ((v0 >> 5) + w.k[3]);
        v0 -= ((v1 << 4) + w.k[0]) ^ (v1 + sum) ^ ((v1 >> 5) + w.k[1]);
        sum -= kDelta;
    }
    putLe32(block8, v0);
    putLe32(block8 + 4, v1);
}

void teaEncrypt(uint8_t* data, size_t length, const TeaKey& key) {
    // i + 8 <= length stops before a partial block. So 20 bytes give blocks at 0 and 8 and leave
    // bytes 16-19 alone, and any length under 8 changes nothing.
    for (size_t i = 0; i + 8 <= length; i += 8) teaEncipherBlock(data + i, key);
}

void teaDecrypt(uint8_t* data, size_t length, const TeaKey& key) {
    for (size_t i = 0; i + 8 <= length; i += 8) teaDecipherBlock(data + i, key);
}

}  // namespace bytes
