/*
 * wipe clears memory through explicit_bzero, and skips a null pointer or a zero length. sameSecret
 * ORs together the XOR of every byte pair, with no early exit.
 */
#include "bytes/secret.h"

#include <cstdint>
#include <cstring>

namespace bytes {

void wipe(void* p, size_t n) {
    if (p && n) explicit_bzero(p, n);
}

bool sameSecret(const void* a, const void* b, size_t n) {
    const auto* x = static_cast<const volatile uint8_t*>(a);
    const auto* y = static_cast<const volatile uint8_t*>(b);
    uint8_t differ = 0;
    // The volatile reads must all be performed, so the loop always reads n bytes. An n of 0 gives
    // true.
    for (size_t i = 0; i < n; ++i) differ |= uint8_t(x[i] ^ y[i]);
    return differ == 0;
}

}  // namespace bytes
