// The bridge firmware update: the package is read and checked whole before
// the first command goes to the drive, then the handshake, the chunked
// download and the bridge's own verdict, with progress 0, 40, 90 and 100.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "device/include/InterfaceClass.h"
#include "device/transport/scsi_pass_through.h"

namespace sealcore {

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

// The checks the update makes of the package before its first command.
bool BridgePackageUsable(const std::filesystem::path& packagePath);

}  // namespace sealcore
