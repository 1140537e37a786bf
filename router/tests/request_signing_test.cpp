// The request signature against published vectors (RFC 7914 and the
// PBKDF2-HMAC-SHA256 vectors of RFC 6070's inputs) and values worked out
// with Python's hashlib, which holds the whole construction.
#include "updates/request_signing.h"

#include "bytes/hex.h"

namespace {

using namespace updatesign;

// Derives a key of the asked length and returns it as hex; a failed derivation fails the test but
// still returns the hex of the zero-filled buffer.
std::string derivedHex(const std::string& password, const std::string& salt, int iterations,
                       size_t length) {
    std::vector<uint8_t> key(length);
    EXPECT_TRUE(pbkdf2HmacSha256(reinterpret_cast<const uint8_t*>(password.data()), password.size(),
                                 reinterpret_cast<const uint8_t*>(salt.data()), salt.size(),
                                 iterations, length, key.data()));
    return bytes::hexOf(key.data(), key.size());
}

// A 64-byte output takes two 32-byte SHA-256 blocks, so those cases also check that the blocks are
// joined in order.
TEST(RequestSigning, Pbkdf2HmacSha256KnownAnswers) {
    struct Case {
        std::string password, salt;
        int iterations;
        size_t length;
        std::string hex;
    } cases[] = {
        {"passwd", "salt", 1, 64,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"password", "salt", 2, 32,
         "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
        {"password", "salt", 4096, 32,
         "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
        // A password beyond the 64-byte block is hashed first (HMAC's rule).
        {std::string(100, 'x'), "salt", 3, 64,
         "59bfa49750dd5462ce38370a1e7abe0736ff334cf1c2f0d84f23a03435d660d1"
         "537367bcfb776a103c5ccee2fb714fb7ed7f2563b3eb88c72457fbae9f0191e5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(derivedHex(c.password, c.salt, c.iterations, c.length), c.hex)
            << c.password.substr(0, 10) << " " << c.iterations;
    }
}

// URL-safe alphabet with '=' padding kept: 0xFB is 11111011, its first six bits 62 give '-', the
// last two bits padded to 110000 give 48, which is 'w', and "==" fills the group.
TEST(RequestSigning, Base64UrlKeepsItsPadding) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{0xFB, 0xFF}, "-_8="},
        {{0xFB}, "-w=="},
        {{0xFB, 0xEF, 0xBE}, "----"},
        {{0xFF, 0xFF, 0xFF, 0x3F}, "____Pw=="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base64UrlEncode(c.bytes.data(), c.bytes.size()), c.text) << c.text;
    }
}

// Every case fits the remainder modulo 99 plus one, with a negative remainder wrapped into 0 to
// 98: 1709618828 leaves 5 and gives 6, and -5 wraps to 94 and gives 95.
TEST(RequestSigning, IterationsFollowTheTimestamp) {
    const std::pair<int32_t, int> cases[] = {
        {0, 1},
        {98, 99},
        {99, 1},
        {1709618828, 6},
        {INT32_MAX, 2},
        // Past 2038 the 32 bits turn negative; the count stays within 1 to 99.
        {-5, 95},
        {INT32_MIN, 98},
    };
    for (const auto& [timestamp, iterations] : cases) {
        EXPECT_EQ(iterationCount(timestamp), iterations) << timestamp;
        EXPECT_GE(iterationCount(timestamp), 1);
        EXPECT_LE(iterationCount(timestamp), 99);
    }
}

TEST(RequestSigning, TheSignatureOfARequest) {
    const std::string body =
        R"j({"language":2,"mac":"00:00:00:00:00:00","productId":"DESKTOP(A.01)",)j"
        R"("version":"2.0.0","versionFlag":0})";
    const std::string secret = "00112233445566778899aabbccddeeff";
    // The signed text is a fixed prefix, the body, the secret's text and the decimal timestamp, in
    // that order; the same timestamp also picks the iteration count.
    const auto sign = [&](const std::string& text, const std::string& salt, int32_t timestamp) {
        return signRequestBody("tamrin" + text + secret + std::to_string(timestamp), salt,
                               timestamp);
    };
    struct Case {
        int32_t timestamp;
        std::string signature;
    } cases[] = {
        {1709618828,
         "usT4iLS16FBpeBb8TrV2hc-oO0xnd9Gu7j9O45LgikaieuhWW6kxtBmNqf36WV9v1BNA59wu6f3M4TNtpE4Mtw="
         "="},
        {0,
         "gwEwVADRKXCgjXnOpaRgWQ6W7PjRKllMStEVt9VMxW4nB8h0_qMLaJWU5k6osiUBgukKb9Ocn6rvgX95v7v_8w="
         "="},
        {98,
         "KZ73QdYqCtzCydDREFvsf6LMbom9pqIaRaFIe6FBH7NTZB9q2iLqU4tNzSuTPIIM01Chrl7ImN_Ql8Ey-M3XcA="
         "="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sign(body, secret, c.timestamp), c.signature) << c.timestamp;
        // 64 bytes make 22 groups of three, the last holding a single byte, so there are 88
        // characters ending in "==".
        EXPECT_EQ(c.signature.size(), 88u);
    }
    // The salt is the secret's text, not its bytes; the body has no line feed.
    std::string secretBytes(16, '\0');
    // The 32 hex digits become 16 raw bytes; signing with these as the salt must give another
    // signature.
    ASSERT_TRUE(bytes::bytesFromHex(secret, reinterpret_cast<uint8_t*>(secretBytes.data()), 16));
    EXPECT_EQ(
        sign(body, secretBytes, 1709618828),
        "uXt4ihDd4MuCFQQrY9TJ5mzadw9HxAEoqathrcb-7_ZAKAQMSL-xP6UJX_WXGauk_XT1f7X9bMsmeo-KH05SmA==");
    // A trailing line feed on the body changes the signature.
    EXPECT_NE(sign(body + "\n", secret, 1709618828), cases[0].signature);
}

}  // namespace
