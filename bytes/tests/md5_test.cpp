/*
 * Compares Md5 with OpenSSL's MD5 at every length below 300 and across uneven update pieces. It
 * also checks that digest leaves the running state alone and that reset starts over.
 */
#include "bytes/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <vector>

#include "bytes/hex.h"

namespace {

// OpenSSL's digest as the outside oracle.
bytes::Md5::Value oracle(const std::vector<uint8_t>& data) {
    bytes::Md5::Value out{};
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_md5(), nullptr), 1);
    return out;
}

std::string hex(const bytes::Md5::Value& v) {
    return bytes::hexOf(v.data(), v.size());
}

}  // namespace

TEST(Md5, MatchesTheOracleAtEveryLengthAroundTheBlockEdges) {
    std::mt19937 random(1321);
    // Lengths around the 56-byte padding edge and the 64-byte block, and a few long ones.
    for (size_t length = 0; length < 300; ++length) {
        std::vector<uint8_t> data(length);
        for (auto& b : data) b = uint8_t(random());
        EXPECT_EQ(hex(bytes::md5Of(data.data(), data.size())), hex(oracle(data))) << length;
    }
}

TEST(Md5, PiecesOfAnySizeGiveTheWholeDigestAndTakingItChangesNothing) {
    std::vector<uint8_t> data(1000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 3);
    const auto whole = oracle(data);
    // Piece sizes on both sides of 56 and 64 make update begin and end at many offsets within a
    // pending block. 999 leaves a final piece of one byte.
    for (size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 129u, 999u}) {
        bytes::Md5 md5;
        for (size_t at = 0; at < data.size(); at += piece) {
            md5.update(data.data() + at, std::min(piece, data.size() - at));
            (void)md5.digest();  // the running state is left as it was
        }
        EXPECT_EQ(hex(md5.digest()), hex(whole)) << piece;
        // A second call must agree with the first, since digest works on a copy.
        EXPECT_EQ(hex(md5.digest()), hex(whole)) << piece;
    }
    bytes::Md5 again;
    again.update("abc", 3);
    // reset after hashing "abc" must discard it, giving the digest of no bytes.
    again.reset();
    EXPECT_EQ(hex(again.digest()), "d41d8cd98f00b204e9800998ecf8427e");  // RFC 1321: ""
}
