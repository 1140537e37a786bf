#include "firmware_update.h"

#include "device/report/device_errors.h"
#include "device/report/device_failure.h"
#include "device/table/drive_identity.h"
#include "device/table/private_cmd.h"
#include "device/wire/text_codec.h"

namespace sealcore {

int FirmwareUpdateErrorCode(uint8_t result) {
    switch (result) {
        case kFirmwareUpdateDone:
            return kFirmwareWritten;
        case kFirmwareUpdateNothingToDo:
            return kDeviceOk;
        default:
            return kFirmwareUpdateFailed;
    }
}

platform::Result<FirmwareOutcome> FirmwareUpdateOperation::Run(
    const DeviceEntry& drive, const std::string& packagePath) const {
    using Outcome = platform::Result<FirmwareOutcome>;
    // Every route of this library's drives reaches the bridge through the
    // physical drive (the device-path route is the older library's).
    auto disk = OpenPhysicalDrive(drive.physicalNumber);
    if (!disk) return Outcome::failure(kSelectDriveFailed);
    if (!drive.vendorCommands) {
        // Nothing can be written without the drive's command object; that is
        // no written firmware.
        return Outcome::failure(DeviceFailure(kFirmwareUpdateFailed,
                                              "updateFw: drive %d has no vendor-command object",
                                              drive.physicalNumber));
    }
    // The number may name another disk since the table was filled. A package
    // the update refuses costs the drive no command, not even this one.
    if (BridgePackageUsable(packagePath) && !IsSameDrive(disk.get(), drive))
        return Outcome::failure(kSelectDriveFailed);
    const DriveHandle handle{disk.get(), disk.get(), drive.commandPath, drive.controllerCode};
    // The vendor-command objects take the interface's callback type.
    const uint8_t result =
        drive.vendorCommands->updateFirmware(handle, AnsiToWide(packagePath), drive.firmwareVersion,
                                             ToProgressCallback(progress_), drive.physicalNumber);
    if (result == kFirmwareUpdateDone) return Outcome::of(FirmwareOutcome::Written);
    if (result == kFirmwareUpdateNothingToDo) return Outcome::of(FirmwareOutcome::NothingToDo);
    return Outcome::failure(FirmwareUpdateErrorCode(result));
}

}  // namespace sealcore
