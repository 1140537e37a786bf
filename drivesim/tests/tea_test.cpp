/*
 * Checks the TEA routines against fixed cases: each known vector enciphers to its expected block
 * and deciphers back, whole-buffer encryption works on independent 8-byte blocks and leaves a
 * shorter tail as it was, and dwordSum adds little-endian 32-bit words with wraparound.
 */
#include "drivesim/tea.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using drivesim::TeaKey;

struct Vector {
    uint8_t key[16];
    uint8_t plain[8];
    uint8_t cipher[8];
};

// Published TEA vectors in the little-endian word order the bridge uses.
const Vector kVectors[] = {
    {{0}, {0}, {0x0a, 0x3a, 0xea, 0x41, 0x40, 0xa9, 0xba, 0x94}},
    {{0x2b, 0x02, 0x05, 0x68, 0x06, 0x14, 0x49, 0x76, 0x77, 0x5d, 0x0e, 0x26, 0x6c, 0x28, 0x78,
      0x43},
     {0x74, 0x65, 0x73, 0x74, 0x20, 0x6d, 0x65, 0x2e},
     {0x77, 0x5d, 0x2a, 0x6a, 0xf6, 0xce, 0x92, 0x09}},
};

TEST(Tea, PublishedVectorsBothWays) {
    for (const auto& v : kVectors) {
        TeaKey key;
        std::memcpy(key.data(), v.key, 16);
        uint8_t block[8];
        std::memcpy(block, v.plain, 8);
        drivesim::teaEncipherBlock(block, key);
        EXPECT_EQ(0, std::memcmp(block, v.cipher, 8));
        drivesim::teaDecipherBlock(block, key);
        EXPECT_EQ(0, std::memcmp(block, v.plain, 8));
    }
}

// Twenty bytes make two full 8-byte blocks and a 4-byte tail, so the first two blocks must change
// and bytes 16 to 19 must not.
TEST(Tea, BuffersGoBlockByBlockAndLeaveTheTail) {
    TeaKey key{};
    key[0] = 1;
    std::vector<uint8_t> data(20);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
    std::vector<uint8_t> original = data;
    drivesim::teaEncrypt(data.data(), data.size(), key);
    EXPECT_NE(0, std::memcmp(data.data(), original.data(), 8));
    EXPECT_NE(0, std::memcmp(data.data() + 8, original.data() + 8, 8));
    EXPECT_EQ(0, std::memcmp(data.data() + 16, original.data() + 16, 4));

    // No chaining: the second block enciphers alone to the same bytes.
    uint8_t second[8];
    std::memcpy(second, original.data() + 8, 8);
    drivesim::teaEncipherBlock(second, key);
    EXPECT_EQ(0, std::memcmp(second, data.data() + 8, 8));

    drivesim::teaDecrypt(data.data(), data.size(), key);
    EXPECT_EQ(original, data);
}

TEST(DwordSum, WrapsAndReadsLittleEndianWords) {
    const uint8_t words[] = {0xff, 0xff, 0xff, 0xff, 0x02, 0x00,
                             0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
    // The words read 0xFFFFFFFF, 0x00000002 and 0x00000100; the first two sum to 0x100000001,
    // which wraps to 1, and adding the third gives 0x101. One word returns itself and zero words
    // return 0.
    EXPECT_EQ(0x00000101u, drivesim::dwordSum(words, 3));
    EXPECT_EQ(0xFFFFFFFFu, drivesim::dwordSum(words, 1));
    EXPECT_EQ(0u, drivesim::dwordSum(words, 0));
}

}  // namespace
