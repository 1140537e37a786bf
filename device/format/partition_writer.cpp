/*
 * Shared partitioning steps. PartitioningLock hands every caller the same mutex.
 * WritePartitionTable wipes the old tables, writes RenderLayout's sectors in order and flushes,
 * stopping at the first failure. DataPartitionJob takes the sector size, offset and length from
 * the layout. ReleaseRepartitionedDisk re-reads the partitions before it ends exclusive use.
 */
#include "partition_writer.h"

namespace sealcore {

std::mutex& PartitioningLock() {
    // A function-local static: built once, on first use, the same object for every caller.
    static std::mutex lock;
    return lock;
}

platform::Status WritePartitionTable(platform::StorageDevice& disk, const DiskLayout& layout) {
    // Each step returns at its first failure, and nothing after it is written.
    if (platform::Status s = disk.wipePartitionTables(); !s) return s;
    for (const SectorWrite& w : RenderLayout(layout)) {
        if (platform::Status s = disk.writeAt(w.offset, w.bytes.data(), w.bytes.size()); !s)
            return s;
    }
    return disk.flush();
}

FileSystemJob DataPartitionJob(const DiskLayout& layout, FileSystemKind kind, std::string label,
                               bool largeAllocationUnit) {
    FileSystemJob job;
    job.kind = kind;
    job.label = std::move(label);
    job.sectorSize = layout.sectorSize;
    job.partitionOffset = layout.dataOffsetBytes();
    job.partitionLength = layout.dataLengthBytes();
    job.largeAllocationUnit = largeAllocationUnit;
    return job;
}

platform::Status ReleaseRepartitionedDisk(platform::StorageDevice& disk) {
    // The re-read comes before the unlock. Only the re-read's outcome is returned; the unlock's is
    // not checked.
    platform::Status reread = disk.rereadPartitions();
    // Mounts of the old volumes that no longer fit the new ones stay undone.
    disk.unlockExclusive();
    return reread;
}

}  // namespace sealcore
