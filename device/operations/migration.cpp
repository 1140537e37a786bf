#include "migration.h"

#include "drive_identity.h"
#include "platform/enumeration.h"
#include "scsi_pass_through.h"
#include "trace_log.h"

namespace {

constexpr uint64_t kSectorBytes = 512;

// A drive listed before its system volume was mounted is refused all the same.
bool holdsSystem(const DeviceEntry& entry) {
    return entry.systemVolume || platform::holdsRunningSystem(entry.physicalNumber);
}

}  // namespace

bool ScanTask::MigrateDisk(const DeviceEntry& source, const DeviceEntry& target,
                           const OperationProgress& progress) {
    ArmUnlessArmed();
    const uint64_t sectors = source.sectorCount;
    // A drive that told no size has nothing to copy; the target is not wiped for it.
    if (sectors == 0) {
        TraceLog(kTraceError, "Error:The source disk reports no sectors.\n");
        return Finish(kMigrateReadFailed);
    }
    auto src = openDisk_(source.physicalNumber, platform::Access::Read);
    if (!src || !src.value) return Finish(kMigrateSourceOpenFailed);
    auto tgt = openDisk_(target.physicalNumber, platform::Access::ReadWrite);
    if (!tgt || !tgt.value) return Finish(kSelectDriveFailed);
    // Either number may name another disk since the table was filled.
    if (!IsSameDrive(src.value.get(), source)) return Finish(kMigrateSourceOpenFailed);
    if (!IsSameDrive(tgt.value.get(), target)) return Finish(kSelectDriveFailed);
    if (holdsSystem(target)) return Finish(kMigrateTargetSystem);
    if (sectors > target.sectorCount) {
        TraceLog(kTraceError, "Error:The Capiticity of target disk is too small.\n");
        return Finish(kMigrateTargetTooSmall);
    }
    // Nothing may stay mounted on a disk whose every sector is rewritten.
    if (platform::Status s = tgt.value->lockExclusive(); !s) {
        TraceLog(kTraceError, "Error:%d target disk in use: %s\n", s.error, s.message.c_str());
        return Finish(kSelectDriveFailed);
    }
    platform::StorageDevice& in = *src.value;
    platform::StorageDevice& out = *tgt.value;
    struct Release {
        platform::StorageDevice& disk;
        ~Release() { disk.unlockExclusive(); }
    } release{out};

    if (!running_) return Finish(kStoppedByUser);
    if (CleanDisk(&out) != 0) return Finish(kMigrateWriteFailed);

    TraceLog(kTraceDetail, "The capacity to migration : %llusec, %.02fGB\n",
             static_cast<unsigned long long>(sectors), double(sectors) * 512 / 1073741824);
    platform::AlignedBuffer buffer(kMigrationChunkSectors * kSectorBytes);
    if (!buffer.data()) return Finish(kMigrateReadFailed);

    uint64_t copied = 0;
    int lastPercent = 0;
    while (running_ && copied < sectors) {
        const uint64_t n = std::min(kMigrationChunkSectors, sectors - copied);
        const uint64_t offset = copied * kSectorBytes;
        const size_t length = size_t(n * kSectorBytes);
        // Transfers are whole or errors: a short read or write never counts as copied.
        if (platform::Status s = in.readAt(offset, buffer.data(), length); !s) {
            TraceLog(kTraceError, "Error:%d Read src disk error.\n", s.error);
            return Finish(kMigrateReadFailed);
        }
        if (platform::Status s = out.writeAt(offset, buffer.data(), length); !s) {
            TraceLog(kTraceError, "Error:%d write to tgt disk error.\n", s.error);
            return Finish(kMigrateWriteFailed);
        }
        copied += n;
        const int percent = int(copied * 100 / sectors);
        if (percent != lastPercent) {
            lastPercent = percent;
            ReportProgress(progress, {100, percent});
        }
    }
    if (copied == sectors) {
        if (platform::Status s = out.flush(); !s) {
            TraceLog(kTraceError, "Error:%d write to tgt disk error.\n", s.error);
            return Finish(kMigrateWriteFailed);
        }
        // The system learns the copied partition table, as after any layout change.
        if (platform::Status s = out.rereadPartitions(); !s)
            TraceLog(kTraceError, "Error:%d re-reading the target's partitions\n", s.error);
    }
    return Finish(kDeviceOk);
}

int MigrationOperation::Run(const DeviceEntry& source, const DeviceEntry& target,
                            const OperationProgress& progress) {
    pass_.task().MigrateDisk(source, target, progress);
    return pass_.task().Result();
}
