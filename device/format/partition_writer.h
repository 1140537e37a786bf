// What every disk formatter of the tree does to a drive it holds exclusively:
// one process-wide lock around partitioning, the new table written over the
// old ones, the file system made on the data partition, and the drive handed
// back to the system.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "device/wire/partition_layout.h"
#include "filesystem_tools.h"
#include "platform/storage.h"

namespace sealcore {

// A drive held exclusively with its new table written, ready for its file system.
struct RepartitionedDisk {
    std::unique_ptr<platform::StorageDevice> disk;
    DiskLayout layout;
    uint64_t diskBytes = 0;
    FileSystemKind fileSystem = FileSystemKind::ExFat;
};

// Two drives are never partitioned at the same time in one process, whichever
// formatter partitions them.
std::mutex& PartitioningLock();

// Wipes the old tables, writes layout's sectors and flushes.
platform::Status WritePartitionTable(platform::StorageDevice& disk, const DiskLayout& layout);

// The file system job for layout's data partition.
FileSystemJob DataPartitionJob(const DiskLayout& layout, FileSystemKind kind, std::string label,
                               bool largeAllocationUnit);

// The system reads the new table (also when a later step failed) and the
// drive's exclusive use ends. Returns how the re-read went.
platform::Status ReleaseRepartitionedDisk(platform::StorageDevice& disk);

}  // namespace sealcore
