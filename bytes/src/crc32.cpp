/*
 * Computes the CRC-32 that the test checks against zlib. A 256-entry table is built at compile
 * time by makeTable, and crc32 then folds in one whole byte per lookup.
 */
#include "bytes/crc32.h"

#include <array>

namespace bytes {
namespace {

// Entry n is byte n after eight shift-and-xor steps with the reflected polynomial, so each step of
// the main loop can handle a full byte.
constexpr std::array<uint32_t, 256> makeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = makeTable();

}  // namespace

uint32_t crc32(const void* data, size_t length, uint32_t crc) {
    const auto* p = static_cast<const uint8_t*>(data);
    // Inverting on entry and again on return lets a result be passed back in as crc to continue.
    // The next call's inversion undoes this one, so crc32(b, crc32(a)) equals the CRC of a
    // followed by b, and crc 0 starts fresh.
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) crc = kTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

}  // namespace bytes
