// Where partition tables live on a disk: the MBR sector, the primary GPT
// (header and entry array after it) and the backup GPT at the end.
#pragma once

#include <cstdint>
#include <vector>

namespace platform::partition_wipe {

struct Range {
    uint64_t offset = 0;
    uint64_t length = 0;
};

// Byte ranges to zero on a disk of this size, in order, not overlapping,
// sector-aligned; the whole disk when it is too small for both copies.
std::vector<Range> ranges(uint64_t capacityBytes, uint32_t sectorSize);

}  // namespace platform::partition_wipe
