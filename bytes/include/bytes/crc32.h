// CRC-32 (IEEE 802.3, reflected, as zlib and the GPT header compute it):
// the partition table's checksums, without loading zlib into every process
// that loads the device library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bytes/export.h"

namespace bytes {

// The CRC of data, continued from crc (0 to start).
OUR_PLATFORM_API uint32_t crc32(const void* data, size_t length, uint32_t crc = 0);

}  // namespace bytes
