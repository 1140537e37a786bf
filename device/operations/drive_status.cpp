#include "drive_status.h"

#include "device_errors.h"
#include "device_utils.h"
#include "scsi_pass_through.h"

DriveStatus StatusFromBlock(const DriveStatusBlock& block) {
    DriveStatus s;
    std::u16string name = StatusDeviceName(block);
    if (name.size() > kDeviceNameUnits) name.resize(kDeviceNameUnits);
    s.deviceName = Utf16ToUtf8(name);
    s.passwordSet = block.passwordSet;
    s.locked = StatusLocked(block) ? 1 : 0;
    return s;
}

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
