// TEA, the block cipher of the bridge's handshake, secure channel and firmware
// payloads: 64-bit blocks read as two little-endian words, a 128-bit key read
// as four little-endian words, 32 cycles, no chaining between blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

using TeaKey = std::array<uint8_t, 16>;

void TeaEncipherBlock(uint8_t block[8], const TeaKey& key);
void TeaDecipherBlock(uint8_t block[8], const TeaKey& key);

// Every whole 8-byte block of the buffer in place, in order; the last
// length % 8 bytes stay as they are.
void TeaEncrypt(uint8_t* buffer, size_t length, const TeaKey& key);
void TeaDecrypt(uint8_t* buffer, size_t length, const TeaKey& key);
