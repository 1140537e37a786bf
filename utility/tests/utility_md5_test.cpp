#include <gtest/gtest.h>

#include <sstream>

#include "utility/md5.h"

using namespace utility;

namespace {

const std::pair<std::string, std::string> kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

}  // namespace

TEST(Md5, Rfc1321Suite) {
    for (const auto& [text, digest] : kRfc1321) {
        EXPECT_EQ(md5OfString(text), digest) << text;
        std::istringstream in(text);
        EXPECT_EQ(md5OfStream(in), digest) << text;
    }
    // Bytes, not text: a zero byte and high bytes count.
    EXPECT_EQ(md5OfString(std::string("\0", 1)), "93b885adfe0da089cdf634904fd59f71");
}

TEST(Md5, StreamFromItsPositionToTheEnd) {
    std::istringstream in("xxxxabc");
    in.seekg(4);
    EXPECT_EQ(md5OfStream(in), md5OfString("abc"));
    // At end-of-file afterwards, with the failure flags cleared; not rewound.
    EXPECT_TRUE(in.eof());
    EXPECT_FALSE(in.fail());
    EXPECT_EQ(md5OfStream(in), md5OfString(""));
}

TEST(Md5, LongStreamInChunks) {
    std::string big(1000 * 1000, 'a');
    std::istringstream in(big);
    // The digest of one million 'a' (RFC 1321's extended suite).
    EXPECT_EQ(md5OfStream(in), "7707d6ae4e027c70eea2a935c2296f21");
    EXPECT_EQ(md5OfString(big), "7707d6ae4e027c70eea2a935c2296f21");
}
