/*
 * Checks the endian loads and stores at an odd address, and hex conversion both ways, including
 * each way bytesFromHex refuses a string.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bytes/hex.h"
#include "bytes/order.h"

namespace {

TEST(ByteOrder, LoadsAndStoresBothOrdersUnaligned) {
    uint8_t buffer[9] = {0xAA, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    // The load functions read byte by byte, so an unaligned pointer must work.
    const uint8_t* p = buffer + 1;  // odd address on purpose
    EXPECT_EQ(0x0201u, bytes::le16(p));
    EXPECT_EQ(0x04030201u, bytes::le32(p));
    EXPECT_EQ(0x0807060504030201ull, bytes::le64(p));
    EXPECT_EQ(0x0102u, bytes::be16(p));
    EXPECT_EQ(0x01020304u, bytes::be32(p));
    EXPECT_EQ(0x0102030405060708ull, bytes::be64(p));

    uint8_t out[8] = {};
    bytes::putLe64(out, 0x0807060504030201ull);
    // The same eight bytes read as one value little-endian and another big-endian, so storing each
    // value back must reproduce them.
    EXPECT_EQ(0, std::memcmp(out, p, 8));
    bytes::putBe64(out, 0x0102030405060708ull);
    EXPECT_EQ(0, std::memcmp(out, p, 8));
    bytes::putLe16(out, 0xBEEF);
    bytes::putBe16(out + 2, 0xBEEF);
    bytes::putLe32(out + 4, 0x11223344);
    // putLe16 writes EF BE, putBe16 writes BE EF, and putLe32 writes 44 33 22 11.
    EXPECT_EQ((std::vector<uint8_t>{0xEF, 0xBE, 0xBE, 0xEF, 0x44, 0x33, 0x22, 0x11}),
              std::vector<uint8_t>(out, out + 8));
    bytes::putBe32(out, 0x11223344);
    EXPECT_EQ(0x11223344u, bytes::be32(out));
}

TEST(Hex, DigitsBothWays) {
    const uint8_t data[] = {0x00, 0x7f, 0xA5, 0xff};
    EXPECT_EQ("007fa5ff", bytes::hexOf(data, 4));
    uint8_t back[4];
    // Uppercase and lowercase digits both parse.
    ASSERT_TRUE(bytes::bytesFromHex("007FA5ff", back, 4));
    EXPECT_EQ(0, std::memcmp(back, data, 4));
    // These are refused for being one digit short, one digit too many, a non-hex digit and a
    // leading space.
    for (const char* bad : {"007fa5f", "007fa5fff", "007fa5fg", " 07fa5ff"})
        EXPECT_FALSE(bytes::bytesFromHex(bad, back, 4)) << bad;
    EXPECT_EQ(10, bytes::hexDigit('a'));
    EXPECT_EQ(15, bytes::hexDigit('F'));
    EXPECT_EQ(-1, bytes::hexDigit('g'));
}

}  // namespace
