#include "drive_status.h"

#include "device_errors.h"
#include "scsi_pass_through.h"

platform::Result<DriveStatus> DriveStatusOperation::Run(DeviceEntry& drive) const {
    auto disk = OpenPhysicalDrive(drive.physicalNumber);
    if (!disk) return platform::Result<DriveStatus>::failure(kOpenDriveFailed);
    DriveStatusBlock block{};
    const bool read = session_.ReadStatus(disk.get(), &block);
    disk.reset();
    // A reply without the status magic carries no status: it is not read.
    if (!read) return platform::Result<DriveStatus>::failure(kStatusReadFailed);
    const DriveStatus status = StatusFromBlock(block);
    drive.setStatus(status);
    return platform::Result<DriveStatus>::of(status);
}
