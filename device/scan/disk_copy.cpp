#include "disk_copy.h"

#include <algorithm>

#include "device/report/device_errors.h"
#include "device/report/device_failure.h"
#include "device/report/trace_log.h"
#include "platform/unbuffered_file.h"

namespace sealcore {

namespace {
constexpr uint64_t kSectorBytes = 512;
}  // namespace

platform::Status CopyWholeDisk(platform::StorageDevice& in, platform::StorageDevice& out,
                               uint64_t sectors, const std::atomic<bool>& running,
                               const std::function<void(int percent)>& percent) {
    using platform::Status;
    // Nothing may stay mounted on a disk whose every sector is rewritten.
    if (Status s = out.lockExclusive(); !s) {
        return DeviceFailure(kSelectDriveFailed, "Error:%d target disk in use: %s", s.error,
                             s.message.c_str());
    }
    struct Release {
        platform::StorageDevice& disk;
        ~Release() { disk.unlockExclusive(); }
    } release{out};

    if (!running) return Status::failure(kStoppedByUser);
    if (CleanDisk(&out) != 0) return Status::failure(kMigrateWriteFailed);

    TraceLog(kTraceDetail, "The capacity to migration : %llusec, %.02fGB\n",
             static_cast<unsigned long long>(sectors), double(sectors) * 512 / 1073741824);
    platform::AlignedBuffer buffer(kDiskCopyChunkSectors * kSectorBytes);
    if (!buffer.data()) return Status::failure(kMigrateReadFailed);

    uint64_t copied = 0;
    int lastPercent = 0;
    while (running && copied < sectors) {
        const uint64_t n = std::min(kDiskCopyChunkSectors, sectors - copied);
        const uint64_t offset = copied * kSectorBytes;
        const size_t length = size_t(n * kSectorBytes);
        // Transfers are whole or errors: a short read or write never counts as copied.
        if (Status s = in.readAt(offset, buffer.data(), length); !s)
            return DeviceFailure(kMigrateReadFailed, "Error:%d Read src disk error.", s.error);
        if (Status s = out.writeAt(offset, buffer.data(), length); !s)
            return DeviceFailure(kMigrateWriteFailed, "Error:%d write to tgt disk error.", s.error);
        copied += n;
        const int now = int(copied * 100 / sectors);
        if (now != lastPercent) {
            lastPercent = now;
            if (percent) percent(now);
        }
    }
    if (copied != sectors) return Status::failure(kStoppedByUser);
    if (Status s = out.flush(); !s)
        return DeviceFailure(kMigrateWriteFailed, "Error:%d write to tgt disk error.", s.error);
    // The system learns the copied partition table, as after any layout
    // change; the copy stands whether it does now or at the next attach.
    if (Status s = out.rereadPartitions(); !s)
        TraceLog(kTraceError, "Error:%d re-reading the target's partitions\n", s.error);
    return Status::success();
}

}  // namespace sealcore
