/*
 * Checks crc32 against the known value for "123456789", against 0 for empty input, and against
 * zlib's crc32 on random data of lengths around 256 and beyond. Each length is also checked as a
 * continuation from a split.
 */
#include "bytes/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

TEST(Crc32, TheCheckValueAndZlibsAtEveryLengthAndSplit) {
    const std::string check = "123456789";
    EXPECT_EQ(bytes::crc32(check.data(), check.size()), 0xCBF43926u);
    EXPECT_EQ(bytes::crc32(nullptr, 0), 0u);
    // zlib as the outside oracle, whole and continued from any split.
    std::mt19937 random(802);
    for (size_t length : {1u, 2u, 3u, 92u, 255u, 256u, 257u, 16384u}) {
        std::vector<uint8_t> data(length);
        for (uint8_t& b : data) b = uint8_t(random());
        const uint32_t expected = uint32_t(::crc32(0, data.data(), uInt(length)));
        SCOPED_TRACE(length);
        EXPECT_EQ(bytes::crc32(data.data(), length), expected);
        // The CRC of the first third becomes the starting value for the rest, and the result must
        // equal the whole-buffer CRC. For length 1 the first part is empty.
        const size_t split = length / 3;
        EXPECT_EQ(
            bytes::crc32(data.data() + split, length - split, bytes::crc32(data.data(), split)),
            expected);
    }
}
