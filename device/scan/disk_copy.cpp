#include "disk_copy.h"

#include <algorithm>

#include "device_errors.h"
#include "platform/unbuffered_file.h"
#include "trace_log.h"

namespace {
constexpr uint64_t kSectorBytes = 512;
}  // namespace

int CopyWholeDisk(platform::StorageDevice& in, platform::StorageDevice& out, uint64_t sectors,
                  const std::atomic<bool>& running,
                  const std::function<void(int percent)>& percent) {
    // Nothing may stay mounted on a disk whose every sector is rewritten.
    if (platform::Status s = out.lockExclusive(); !s) {
        TraceLog(kTraceError, "Error:%d target disk in use: %s\n", s.error, s.message.c_str());
        return kSelectDriveFailed;
    }
    struct Release {
        platform::StorageDevice& disk;
        ~Release() { disk.unlockExclusive(); }
    } release{out};

    if (!running) return kStoppedByUser;
    if (CleanDisk(&out) != 0) return kMigrateWriteFailed;

    TraceLog(kTraceDetail, "The capacity to migration : %llusec, %.02fGB\n",
             static_cast<unsigned long long>(sectors), double(sectors) * 512 / 1073741824);
    platform::AlignedBuffer buffer(kDiskCopyChunkSectors * kSectorBytes);
    if (!buffer.data()) return kMigrateReadFailed;

    uint64_t copied = 0;
    int lastPercent = 0;
    while (running && copied < sectors) {
        const uint64_t n = std::min(kDiskCopyChunkSectors, sectors - copied);
        const uint64_t offset = copied * kSectorBytes;
        const size_t length = size_t(n * kSectorBytes);
        // Transfers are whole or errors: a short read or write never counts as copied.
        if (platform::Status s = in.readAt(offset, buffer.data(), length); !s) {
            TraceLog(kTraceError, "Error:%d Read src disk error.\n", s.error);
            return kMigrateReadFailed;
        }
        if (platform::Status s = out.writeAt(offset, buffer.data(), length); !s) {
            TraceLog(kTraceError, "Error:%d write to tgt disk error.\n", s.error);
            return kMigrateWriteFailed;
        }
        copied += n;
        const int now = int(copied * 100 / sectors);
        if (now != lastPercent) {
            lastPercent = now;
            if (percent) percent(now);
        }
    }
    if (copied != sectors) return kStoppedByUser;
    if (platform::Status s = out.flush(); !s) {
        TraceLog(kTraceError, "Error:%d write to tgt disk error.\n", s.error);
        return kMigrateWriteFailed;
    }
    // The system learns the copied partition table, as after any layout change.
    if (platform::Status s = out.rereadPartitions(); !s)
        TraceLog(kTraceError, "Error:%d re-reading the target's partitions\n", s.error);
    return kDeviceOk;
}
