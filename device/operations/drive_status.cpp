/*
 * Reads a drive's status block over the service object's session on a newly opened physical drive.
 * A status that was read is stored on the entry and passed to the wrong-password counts before it
 * is returned.
 */
#include "drive_status.h"

#include "device/report/device_errors.h"
#include "device/report/device_failure.h"
#include "device/transport/scsi_pass_through.h"

namespace sealcore {

platform::Result<DriveStatus> DriveStatusOperation::Run(DeviceEntry& drive) const {
    auto disk = OpenPhysicalDrive(drive.physicalNumber);
    if (!disk) return platform::Result<DriveStatus>::failure(kOpenDriveFailed);
    DriveStatusBlock block{};
    const platform::Status read = session_.ReadStatus(disk.get(), &block);
    // The drive handle is closed right after the read, before its result is judged.
    disk.reset();
    // A reply without the status magic carries no status: it is not read.
    if (!read) {
        return platform::Result<DriveStatus>::failure(
            DeviceFailure(kStatusReadFailed, "getDiskStatus: drive %d: %s", drive.physicalNumber,
                          read.message.c_str()));
    }
    const DriveStatus status = StatusFromBlock(block);
    drive.setStatus(status);
    counts_.statusRead(drive.serialNumber, status);
    return platform::Result<DriveStatus>::of(status);
}

}  // namespace sealcore
