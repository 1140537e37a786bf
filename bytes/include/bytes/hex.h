// Hexadecimal digits and byte strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bytes/export.h"

namespace bytes {

// Value of one hex digit (either case); -1 for anything else.
inline int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Lower-case digits, two per byte, no separator.
OUR_PLATFORM_API std::string hexOf(const uint8_t* p, size_t n);

// Exactly n bytes from 2n digits; false (out partly written) on any other text.
OUR_PLATFORM_API bool bytesFromHex(std::string_view hex, uint8_t* out, size_t n);

}  // namespace bytes
