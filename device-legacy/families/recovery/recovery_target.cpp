/*
 * Opens and takes the two drives of a data recovery, reporting failures as platform::Status
 * values. OpenRecoveryDrives checks the request, opens the source and then the target read-write,
 * confirms by serial number that the target is still the listed drive, and ends with Lock. Lock
 * takes the source and then the target exclusively, and gives the source back if the target fails,
 * so after a failure neither is held. Release lets go in reverse order, and only after a
 * successful Lock, which the destructor and move assignment rely on.
 */
#include "families/recovery/recovery_target.h"

#include "device/report/device_failure.h"
#include "device/report/text_format.h"
#include "device/transport/scsi_pass_through.h"
#include "table/device_table.h"

namespace glimora {

sealcore::DriveHandle RecoveryDrives::Source() const {
    // Requires sourceEntry to be set, which OpenRecoveryDrives does before it opens anything.
    return sourceEntry->Handle(source.get());
}
sealcore::DriveHandle RecoveryDrives::Target() const {
    return targetEntry->Handle(target.get());
}

platform::Status RecoveryDrives::Lock() {
    // A second Lock after success does nothing, so each drive is held once and one Release
    // balances it.
    if (locked) return platform::Status::success();
    if (!source || !target)
        return platform::Status::failure(ENODEV, "DataRecover()-->No source or target disk.");
    if (const platform::Status s = source->lockExclusive(); !s) {
        return sealcore::DeviceFailure(
            s.error, "DataRecover()-->Lock source disk(physicaldrive%d) error, errcode=%d",
            sourceEntry->physicalNumber, s.error);
    }
    if (const platform::Status s = target->lockExclusive(); !s) {
        // The source was already taken, so it is given back before returning the failure.
        source->unlockExclusive();
        return sealcore::DeviceFailure(
            s.error, "DataRecover()-->Lock target disk(physicaldrive%d) error, errcode=%d",
            targetEntry->physicalNumber, s.error);
    }
    // Set only once both drives are held; Release acts only when this flag is set.
    locked = true;
    return platform::Status::success();
}

void RecoveryDrives::Release() {
    if (!locked) return;
    // The flag is cleared first, so a repeated call, for example from the destructor after an
    // explicit Release, does nothing.
    locked = false;
    if (target) target->unlockExclusive();
    if (source) source->unlockExclusive();
}

bool IsListedDrive(const DeviceEntry& entry, platform::StorageDevice* disk) {
    // An empty listed serial never matches, even when the drive also reports none.
    return disk && !entry.serialNumber.empty() &&
           sealcore::ReadDriveSerial(entry.Handle(disk)).value == entry.serialNumber;
}

platform::Status OpenRecoveryDrives(const RecoveryRequest& request, RecoveryDrives& drives) {
    if (!request.source || !request.target)
        return platform::Status::failure(ENODEV, "DataRecover()-->No source or target disk.");
    const int sourceNumber = request.source->physicalNumber;
    const int targetNumber = request.target->physicalNumber;
    // The same physical number means the same disk, which would then be read and overwritten at
    // once.
    if (sourceNumber == targetNumber)
        return platform::Status::failure(EINVAL, "DataRecover()-->Target disk is the source disk.");
    // Only pointers to the entries are kept, so the request's entries must outlive drives.
    drives.sourceEntry = request.source;
    drives.targetEntry = request.target;
    auto source = platform::openDisk(sourceNumber, platform::Access::ReadWrite);
    if (!source || !source.value) {
        return sealcore::DeviceFailure(
            source.status.error,
            "DataRecover()-->Open source disk(physicaldrive%d) error, errcode=%d", sourceNumber,
            source.status.error);
    }
    // If a later step fails, the source stays open in drives until drives is destroyed.
    drives.source = std::move(source.value);
    auto target = platform::openDisk(targetNumber, platform::Access::ReadWrite);
    if (!target || !target.value) {
        return sealcore::DeviceFailure(
            target.status.error,
            "DataRecover()-->Open target disk(physicaldrive%d) error, errcode=%d", targetNumber,
            target.status.error);
    }
    drives.target = std::move(target.value);
    // Disk numbers move when drives come and go: the number must still be the
    // drive the caller picked before anything is written to it.
    if (!IsListedDrive(*request.target, drives.target.get())) {
        // The wrong disk is dropped so no later step can write to it; the source stays open.
        drives.target.reset();
        return sealcore::DeviceFailure(
            ENODEV, "DataRecover()-->Target disk(physicaldrive%d) is not the disk named.",
            targetNumber);
    }
    // Nothing may stay mounted while the source is read raw and the target
    // cleaned and written.
    return drives.Lock();
}

}  // namespace glimora
