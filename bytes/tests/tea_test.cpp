/*
 * Checks TEA against published vectors, given both as words through putWords and as raw bytes in
 * the bridge's layout, and checks that deciphering undoes enciphering. It also checks that the
 * buffer forms work block by block without chaining and leave a partial block alone, and that
 * sumLe32 wraps.
 */
#include "bytes/tea.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bytes/order.h"

namespace {

using bytes::TeaKey;
using Bytes = std::vector<uint8_t>;

// The published vectors give blocks and keys as big-endian 32-bit words; the
// bridge reads its words little-endian, so each word is laid out low byte first.
void putWords(uint8_t* out, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
        // Each word goes out low byte first, so 0x01020304 becomes 04 03 02 01.
        for (int i = 0; i < 4; ++i) *out++ = static_cast<uint8_t>(w >> (8 * i));
    }
}

TeaKey keyOf(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    bytes::TeaKey k;
    putWords(k.data(), {a, b, c, d});
    return k;
}

}  // namespace

TEST(Tea, PublishedVectors) {
    struct Case {
        bytes::TeaKey key;
        uint32_t plain[2];
        uint32_t cipher[2];
    } cases[] = {
        {keyOf(0, 0, 0, 0), {0, 0}, {0x41EA3A0A, 0x94BAA940}},
        {keyOf(0, 0, 0, 0), {0x01020304, 0x05060708}, {0x6A2F9CF3, 0xFCCF3C55}},
        {keyOf(0x01234567, 0x12345678, 0x23456789, 0x3456789A), {0, 0}, {0x34E943B0, 0x900F5DCB}},
        {keyOf(0x01234567, 0x12345678, 0x23456789, 0x3456789A),
         {0x01020304, 0x05060708},
         {0x773DC179, 0x878A81C0}},
    };
    for (const auto& c : cases) {
        // Each case enciphers against the expected ciphertext, then deciphers the same buffer back
        // to the plaintext.
        uint8_t block[8], plain[8], cipher[8];
        putWords(plain, {c.plain[0], c.plain[1]});
        putWords(cipher, {c.cipher[0], c.cipher[1]});
        std::memcpy(block, plain, 8);
        bytes::teaEncipherBlock(block, c.key);
        EXPECT_EQ(0, std::memcmp(block, cipher, 8));
        bytes::teaDecipherBlock(block, c.key);
        EXPECT_EQ(0, std::memcmp(block, plain, 8));
    }
}

TEST(Tea, BufferFormsWorkOnWholeBlocksOnly) {
    const bytes::TeaKey key = keyOf(0x01234567, 0x12345678, 0x23456789, 0x3456789A);
    // 20 bytes make two whole blocks and a 4-byte remainder.
    Bytes plain(20);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + 1);

    Bytes buffer = plain;
    bytes::teaEncrypt(buffer.data(), buffer.size(), key);
    // Both whole blocks must change.
    for (size_t i = 0; i < 16; i += 8) {
        EXPECT_NE(0, std::memcmp(buffer.data() + i, plain.data() + i, 8)) << "block at " << i;
    }
    // The trailing 4 bytes must come through untouched.
    EXPECT_EQ(Bytes(buffer.begin() + 16, buffer.end()), Bytes(plain.begin() + 16, plain.end()));

    // No chaining: each block is the single-block cipher of its own bytes.
    uint8_t second[8];
    // The second block, enciphered alone from its plaintext, must match the buffer's second block,
    // so the first block has no effect on it.
    std::memcpy(second, plain.data() + 8, 8);
    bytes::teaEncipherBlock(second, key);
    EXPECT_EQ(0, std::memcmp(second, buffer.data() + 8, 8));

    // Deciphering the whole buffer must restore all 20 bytes, remainder included.
    bytes::teaDecrypt(buffer.data(), buffer.size(), key);
    EXPECT_EQ(buffer, plain);

    // A length of 7 holds no whole block, so nothing changes.
    bytes::teaEncrypt(buffer.data(), 7, key);  // shorter than a block: untouched
    EXPECT_EQ(buffer, plain);
}

// Published TEA vectors written out in the little-endian word order the bridge uses.
TEST(Tea, PublishedVectorsAsTheBridgeLaysThemOut) {
    struct Vector {
        uint8_t key[16];
        uint8_t plain[8];
        uint8_t cipher[8];
    };
    // The first vector is the first case of PublishedVectors written as bytes: the word 0x41EA3A0A
    // appears as 0a 3a ea 41.
    const Vector vectors[] = {
        {{0}, {0}, {0x0a, 0x3a, 0xea, 0x41, 0x40, 0xa9, 0xba, 0x94}},
        {{0x2b, 0x02, 0x05, 0x68, 0x06, 0x14, 0x49, 0x76, 0x77, 0x5d, 0x0e, 0x26, 0x6c, 0x28, 0x78,
          0x43},
         {0x74, 0x65, 0x73, 0x74, 0x20, 0x6d, 0x65, 0x2e},
         {0x77, 0x5d, 0x2a, 0x6a, 0xf6, 0xce, 0x92, 0x09}},
    };
    // The raw key bytes go straight into TeaKey, so this checks the little-endian reading inside
    // the cipher itself.
    for (const auto& v : vectors) {
        TeaKey key;
        std::memcpy(key.data(), v.key, 16);
        uint8_t block[8];
        std::memcpy(block, v.plain, 8);
        bytes::teaEncipherBlock(block, key);
        EXPECT_EQ(0, std::memcmp(block, v.cipher, 8));
        bytes::teaDecipherBlock(block, key);
        EXPECT_EQ(0, std::memcmp(block, v.plain, 8));
    }
}

TEST(DwordSum, WrapsAndReadsLittleEndianWords) {
    const uint8_t words[] = {0xff, 0xff, 0xff, 0xff, 0x02, 0x00,
                             0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
    // 0xFFFFFFFF + 2 wraps to 1, and adding 0x100 gives 0x101. One word alone is returned as it
    // is, and no words give 0.
    EXPECT_EQ(0x00000101u, bytes::sumLe32(words, 3));
    EXPECT_EQ(0xFFFFFFFFu, bytes::sumLe32(words, 1));
    EXPECT_EQ(0u, bytes::sumLe32(words, 0));
}
