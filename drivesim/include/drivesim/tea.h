// TEA as the bridge firmware uses it: 64-bit blocks of two little-endian
// words, 128-bit key of four little-endian words, 32 cycles, no chaining.
// The simulator's own copy, kept apart from the host libraries on purpose.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace drivesim {

using TeaKey = std::array<uint8_t, 16>;

void teaEncipherBlock(uint8_t* block8, const TeaKey& key);
void teaDecipherBlock(uint8_t* block8, const TeaKey& key);

// Every whole 8-byte block in place; a tail shorter than 8 bytes stays as it is.
void teaEncrypt(uint8_t* data, size_t length, const TeaKey& key);
void teaDecrypt(uint8_t* data, size_t length, const TeaKey& key);

// Wrapping sum of count little-endian 32-bit words.
uint32_t dwordSum(const uint8_t* data, size_t count);

}  // namespace drivesim
