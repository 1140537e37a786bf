// TEA, the block cipher of the bridge's handshake, secure channel and firmware
// payloads: 64-bit blocks read as two little-endian words, a 128-bit key read
// as four little-endian words, 32 cycles, no chaining between blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "bytes/export.h"

namespace bytes {

using TeaKey = std::array<uint8_t, 16>;

OUR_PLATFORM_API void teaEncipherBlock(uint8_t* block8, const TeaKey& key);
OUR_PLATFORM_API void teaDecipherBlock(uint8_t* block8, const TeaKey& key);

// Every whole 8-byte block of the buffer in place, in order; the last
// length % 8 bytes stay as they are.
OUR_PLATFORM_API void teaEncrypt(uint8_t* data, size_t length, const TeaKey& key);
OUR_PLATFORM_API void teaDecrypt(uint8_t* data, size_t length, const TeaKey& key);

}  // namespace bytes
