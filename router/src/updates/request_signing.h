// The "X-API-SIGN" value of update-server requests: PBKDF2 with HMAC-SHA256
// (OpenSSL's) over the signed text, salted with the secret shared with the
// server, 64 bytes in base64url with padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace updatesign {

// 1 to 99 from the request's timestamp: its remainder by 99 plus 1 (the
// remainder taken as non-negative for times the 32 bits turned negative).
int iterationCount(int32_t timestamp);

// PBKDF2 (RFC 8018) with HMAC-SHA256; false when OpenSSL fails.
bool pbkdf2HmacSha256(const uint8_t* password, size_t passwordLength, const uint8_t* salt,
                      size_t saltLength, int iterations, size_t keyLength, uint8_t* out);

// RFC 4648 section 5, "=" padding kept.
std::string base64UrlEncode(const uint8_t* bytes, size_t length);

// 88 characters ending in "=="; empty when the key cannot be derived.
std::string signRequestBody(const std::string& signedText, const std::string& salt,
                            int32_t timestamp);

}  // namespace updatesign
