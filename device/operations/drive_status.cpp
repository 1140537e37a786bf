// getDiskStatus: the selected drive's status block (password set, locked, name).
#include "device_errors.h"
#include "device_result.h"
#include "disk_magican.h"
#include "drive_report.h"
#include "scsi_pass_through.h"

std::string DiskMagican::getDiskStatus() {
    auto entry = selectedEntry();
    if (!entry) return ErrorCodeResult(kNoDriveSelected);
    auto drive = OpenPhysicalDrive(entry->physicalNumber);
    if (!drive) return ErrorCodeResult(kOpenDriveFailed);
    DriveStatusBlock block{};
    const bool read = session_.ReadStatus(drive.get(), &block);
    drive.reset();
    // A reply without the status magic carries no status: it is not read.
    if (!read) return ErrorCodeResult(kStatusReadFailed);
    const DriveStatus status = StatusFromBlock(block);
    entry->setStatus(status);
    return StyledJson(DiskStatusObject(status));
}
