#include "bytes/secret.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <string>
#include <vector>

namespace {

// OpenSSL's constant-time comparison as the outside oracle.
TEST(Secret, SameSecretAgreesWithTheOracle) {
    const std::string a = "0123456789abcdef0123456789abcdef";
    struct Case {
        std::string b;
        size_t n;
    };
    const Case cases[] = {
        {a, a.size()},
        {"X123456789abcdef0123456789abcdef", a.size()},  // first byte differs
        {"0123456789abcdef0123456789abcdeX", a.size()},  // last byte differs
        {"0123456789abcdef0123456789abcdeX", a.size() - 1},
        {"0123456789abcdef0123456789abcde\x80", a.size()},  // a high bit only
        {"", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bytes::sameSecret(a.data(), c.b.data(), c.n),
                  CRYPTO_memcmp(a.data(), c.b.data(), c.n) == 0)
            << c.b << " " << c.n;
    }
}

TEST(Secret, WipeZeroesExactlyTheRange) {
    std::vector<uint8_t> v(64, 0xA5);
    bytes::wipe(v.data() + 8, 40);
    for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_EQ(v[i], i >= 8 && i < 48 ? 0 : 0xA5) << i;
    }
    bytes::wipe(nullptr, 0);  // nothing to wipe is no fault
}

}  // namespace
