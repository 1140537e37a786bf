/*
 * Converts bytes to lowercase hex, two digits per byte with the high nibble first, and back.
 * bytesFromHex takes either case through hexDigit.
 */
#include "bytes/hex.h"

namespace bytes {

std::string hexOf(const uint8_t* p, size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 15];
    }
    return out;
}

bool bytesFromHex(std::string_view hex, uint8_t* out, size_t n) {
    // Exactly 2n digits are required. On a bad digit, out already holds the bytes decoded before
    // it.
    if (hex.size() != 2 * n) return false;
    for (size_t i = 0; i < n; ++i) {
        const int hi = hexDigit(hex[2 * i]), lo = hexDigit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = uint8_t(hi << 4 | lo);
    }
    return true;
}

}  // namespace bytes
