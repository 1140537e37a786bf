/*
 * Signs a request body. It derives a 64-byte PBKDF2-HMAC-SHA256 key from the signed text and the
 * salt, with an iteration count taken from the timestamp, and encodes the key in URL-safe Base64.
 * A failed derivation gives an empty signature.
 */
#include "request_signing.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <climits>

#include "utility/text.h"

namespace updatesign {

int iterationCount(int32_t timestamp) {
    // The double modulo keeps negative timestamps in range, so the count is 1 to 99: 100 gives 2,
    // and -1 gives 99.
    return (timestamp % 99 + 99) % 99 + 1;
}

bool pbkdf2HmacSha256(const uint8_t* password, size_t passwordLength, const uint8_t* salt,
                      size_t saltLength, int iterations, size_t keyLength, uint8_t* out) {
    // OpenSSL takes int lengths; a longer input is refused instead of being cut short by the
    // casts.
    if (passwordLength > INT_MAX || saltLength > INT_MAX || keyLength > INT_MAX) return false;
    return PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password),
                             static_cast<int>(passwordLength), salt, static_cast<int>(saltLength),
                             iterations, EVP_sha256(), static_cast<int>(keyLength), out) == 1;
}

std::string base64UrlEncode(const uint8_t* bytes, size_t length) {
    if (length > INT_MAX) return {};
    std::string text = utility::base64Encode(bytes, static_cast<int>(length));
    for (char& c : text) {
        // Only "+" and "/" are swapped; any "=" padding the encoder adds is kept.
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

std::string signRequestBody(const std::string& signedText, const std::string& salt,
                            int32_t timestamp) {
    std::array<uint8_t, 64> key{};
    const bool derived =
        pbkdf2HmacSha256(reinterpret_cast<const uint8_t*>(signedText.data()), signedText.size(),
                         reinterpret_cast<const uint8_t*>(salt.data()), salt.size(),
                         iterationCount(timestamp), key.size(), key.data());
    std::string signature = derived ? base64UrlEncode(key.data(), key.size()) : std::string();
    // The key is wiped on both the success and the failure path, so its bytes do not outlive the
    // call in stack memory.
    OPENSSL_cleanse(key.data(), key.size());
    return signature;
}

}  // namespace updatesign
