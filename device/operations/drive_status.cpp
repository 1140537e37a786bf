#include "drive_status.h"

#include "device_errors.h"
#include "scsi_pass_through.h"

DriveStatusResult DriveStatusOperation::Run(DeviceEntry& drive) const {
    DriveStatusResult result;
    auto disk = OpenPhysicalDrive(drive.physicalNumber);
    if (!disk) {
        result.code = kOpenDriveFailed;
        return result;
    }
    DriveStatusBlock block{};
    const bool read = session_.ReadStatus(disk.get(), &block);
    disk.reset();
    // A reply without the status magic carries no status: it is not read.
    if (!read) {
        result.code = kStatusReadFailed;
        return result;
    }
    result.status = StatusFromBlock(block);
    drive.setStatus(result.status);
    return result;
}
