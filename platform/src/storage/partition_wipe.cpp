#include "partition_wipe.h"

namespace platform::partition_wipe {
namespace {
// 128 entries of 128 bytes: the table size every GPT writer uses.
constexpr uint64_t kEntryArrayBytes = 128 * 128;
}  // namespace

std::vector<Range> ranges(uint64_t capacityBytes, uint32_t sectorSize) {
    if (sectorSize == 0 || capacityBytes < sectorSize) return {};
    const uint64_t size = capacityBytes - capacityBytes % sectorSize;
    const uint64_t entrySectors = (kEntryArrayBytes + sectorSize - 1) / sectorSize;
    const uint64_t head = (2 + entrySectors) * sectorSize;  // MBR, GPT header, entries
    const uint64_t tail = (1 + entrySectors) * sectorSize;  // entries, backup header
    if (size <= head + tail) return {{0, size}};
    return {{0, head}, {size - tail, tail}};
}

}  // namespace platform::partition_wipe
