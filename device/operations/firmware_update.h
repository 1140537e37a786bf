// The bridge firmware update: the package is read and checked whole before
// the first command goes to the drive, then the handshake, the chunked
// download and the bridge's own verdict, with progress 0, 40, 90 and 100.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "InterfaceClass.h"
#include "device_table.h"
#include "operation_progress.h"
#include "scsi_pass_through.h"

// Results of the vendor-command object's update.
enum FirmwareUpdateResult : uint8_t {
    kFirmwareUpdateDone = 0,
    kFirmwareUpdateBridgeFailed = 5,    // a bridge command failed or the bridge refused the image
    kFirmwareUpdateNoBridgeInfo = 6,    // the bridge's firmware information is missing or wrong
    kFirmwareUpdatePackageRefused = 8,  // unreadable, refused, or not for this drive
    kFirmwareUpdateNothingToDo = 255,   // a vendor-command object that has no update of its own
};

// Updates the bridge behind drive (open read/write) from the package file.
// driveFirmware is the drive's own firmware text (IDENTIFY); its first five
// characters are the customer code the package must carry.
uint8_t UpdateBridgeFirmware(DeviceHandle drive, const std::filesystem::path& packagePath,
                             std::string_view driveFirmware, const ProgressCallback& progress);

// What updateFw answers for an update result: 100102 written, 0 for nothing
// to do, 200126 otherwise.
int FirmwareUpdateErrorCode(uint8_t result);

class FirmwareUpdateOperation {
  public:
    explicit FirmwareUpdateOperation(OperationProgress progress) : progress_(std::move(progress)) {}

    // Updates the drive's bridge through its vendor-command object: 100102
    // written, 0 nothing to do, 200121 the drive does not open or its number
    // names another drive now, 200126 the update failed. A package the update
    // refuses costs the drive no command.
    int Run(const DeviceEntry& drive, const std::string& packagePath) const;

  private:
    OperationProgress progress_;
};
