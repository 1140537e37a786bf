/*
 * Opens and takes the two drives of a data recovery, reporting a failure as a message in error and
 * a false result. OpenRecoveryDrives checks the request, opens the source and then the target
 * read-write, confirms by serial number that the target is still the listed drive, and then calls
 * Lock. Lock takes the source and then the target exclusively, and gives the source back if the
 * target fails, so after false neither is held. Release undoes this only after a successful Lock.
 */
#include "families/recovery_target.h"

#include "scsi_pass_through.h"
#include "table/device_table.h"
#include "text_format.h"

namespace glimora {

DriveHandle RecoveryDrives::Source() const {
    // Requires sourceEntry to be set, which OpenRecoveryDrives does before it opens anything.
    return sourceEntry->Handle(source.get());
}
DriveHandle RecoveryDrives::Target() const {
    return targetEntry->Handle(target.get());
}

bool RecoveryDrives::Lock(std::string& error) {
    // When already locked, returns true without taking the drives again.
    if (locked) return true;
    if (!source || !target) {
        error = "DataRecover()-->No source or target disk.";
        return false;
    }
    if (const platform::Status s = source->lockExclusive(); !s) {
        error =
            FormatToString("DataRecover()-->Lock source disk(physicaldrive%d) error, errcode=%d",
                           sourceEntry->physicalNumber, s.error);
        return false;
    }
    if (const platform::Status s = target->lockExclusive(); !s) {
        // The source is already held, so it is given back before the failure is reported.
        source->unlockExclusive();
        error =
            FormatToString("DataRecover()-->Lock target disk(physicaldrive%d) error, errcode=%d",
                           targetEntry->physicalNumber, s.error);
        return false;
    }
    // Set only once both drives are held; Release acts only when this flag is set.
    locked = true;
    return true;
}

void RecoveryDrives::Release() {
    if (!locked) return;
    // The flag is cleared first, so calling Release again does nothing.
    locked = false;
    if (target) target->unlockExclusive();
    if (source) source->unlockExclusive();
}

bool IsListedDrive(const DeviceEntry& entry, platform::StorageDevice* disk) {
    // The serial read from the drive is compared as text with the listed one; an empty listed
    // serial matches nothing.
    return disk && !entry.serialNumber.empty() &&
           ReadDriveSerial(entry.Handle(disk)) == entry.serialNumber;
}

bool OpenRecoveryDrives(const RecoveryRequest& request, RecoveryDrives& drives,
                        std::string& error) {
    if (!request.source || !request.target) {
        error = "DataRecover()-->No source or target disk.";
        return false;
    }
    const int sourceNumber = request.source->physicalNumber;
    const int targetNumber = request.target->physicalNumber;
    // The same physical number means the same disk, which would then be read and overwritten at
    // once.
    if (sourceNumber == targetNumber) {
        error = "DataRecover()-->Target disk is the source disk.";
        return false;
    }
    // Only pointers to the entries are kept, so the request's entries must outlive drives.
    drives.sourceEntry = request.source;
    drives.targetEntry = request.target;
    auto source = platform::openDisk(sourceNumber, platform::Access::ReadWrite);
    if (!source || !source.value) {
        error =
            FormatToString("DataRecover()-->Open source disk(physicaldrive%d) error, errcode=%d",
                           sourceNumber, source.status.error);
        return false;
    }
    // If a later step fails, the source stays open in drives.
    drives.source = std::move(source.value);
    auto target = platform::openDisk(targetNumber, platform::Access::ReadWrite);
    if (!target || !target.value) {
        error =
            FormatToString("DataRecover()-->Open target disk(physicaldrive%d) error, errcode=%d",
                           targetNumber, target.status.error);
        return false;
    }
    drives.target = std::move(target.value);
    // Disk numbers move when drives come and go: the number must still be the
    // drive the caller picked before anything is written to it.
    if (!IsListedDrive(*request.target, drives.target.get())) {
        error = FormatToString(
            "DataRecover()-->Target disk(physicaldrive%d) is not the disk named.", targetNumber);
        // The wrong disk is dropped so nothing can be written to it; the source stays open in
        // drives.
        drives.target.reset();
        return false;
    }
    // Nothing may stay mounted while the source is read raw and the target
    // cleaned and written.
    return drives.Lock(error);
}

}  // namespace glimora
