// Plain SCSI command blocks and reply parsers (no device involved).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace sealcore {

using Cdb10 = std::array<uint8_t, 10>;
using Cdb16 = std::array<uint8_t, 16>;

inline constexpr uint32_t kSectorSize = 512;

// READ(10) 0x28 / WRITE(10) 0x2A: LBA and count big-endian.
Cdb10 BuildRead10(uint32_t lba, uint16_t sectorCount);
Cdb10 BuildWrite10(uint32_t lba, uint16_t sectorCount);
// READ CAPACITY(10) 0x25.
Cdb10 BuildReadCapacity10();
// READ CAPACITY(16): SERVICE ACTION IN(16) 0x9E, service action 0x10, 32 bytes.
Cdb16 BuildReadCapacity16();
// TEST UNIT READY, sent with a 16-byte all-zero block.
Cdb16 BuildTestUnitReady();

struct Capacity {
    uint64_t sectorCount = 0;  // last LBA + 1
    uint32_t blockLength = 0;
};
// The 8-byte READ CAPACITY(10) reply. The sector count is 64-bit, so a last
// LBA of 0xFFFFFFFF ("ask the 16-byte form") gives 2^32, not 0.
Capacity ParseReadCapacity10(const uint8_t reply[8]);
bool NeedsReadCapacity16(const uint8_t reply[8]);
// The first 12 bytes of the READ CAPACITY(16) reply.
Capacity ParseReadCapacity16(const uint8_t reply[12]);

// Fixed-format sense data as one number: (key << 16) | (ASC << 8) | ASCQ;
// 0 = no error. Descriptor-format sense (0x72/0x73) is read as well.
uint32_t ScsiSenseCode(const uint8_t* sense, size_t length);

}  // namespace sealcore
