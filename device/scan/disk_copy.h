// The sector copy of a whole disk onto another: the migration of both device
// libraries.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "device/transport/scsi_pass_through.h"

namespace sealcore {

inline constexpr uint64_t kDiskCopyChunkSectors = 2048;  // 1 MiB

// Takes the target for exclusive use, wipes its partition tables (CleanDisk),
// then copies sectors 0 to sectors - 1 from in to out in 1 MiB chunks while
// running holds; percent(done) whenever the copied percent changes; a copy
// that went through is flushed and the target's partitions re-read. Fails
// with 100101 (stopped), 200121 (the target is in use), 200123 (the wipe or
// a write failed) or 200124 (a read failed), and the line to trace.
platform::Status CopyWholeDisk(platform::StorageDevice& in, platform::StorageDevice& out,
                               uint64_t sectors, const std::atomic<bool>& running,
                               const std::function<void(int percent)>& percent);

}  // namespace sealcore
