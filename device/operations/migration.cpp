#include "migration.h"

#include "disk_copy.h"
#include "drive_identity.h"
#include "platform/enumeration.h"
#include "scsi_pass_through.h"
#include "trace_log.h"

namespace {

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
    return Finish(CopyWholeDisk(*src.value, *tgt.value, sectors, running_, [&](int percent) {
        ReportProgress(progress, {100, percent});
    }));
}

int MigrationOperation::Run(const DeviceEntry& source, const DeviceEntry& target,
                            const OperationProgress& progress) {
    pass_.task().MigrateDisk(source, target, progress);
    return pass_.task().Result();
}
