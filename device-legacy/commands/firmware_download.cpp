/*
 * Hands firmware download and activation to the drive's route, and refuses an empty image before
 * any route is asked.
 */
#include "commands/firmware_download.h"

#include <cerrno>

#include "device/transport/command_route.h"

namespace glimora {

platform::Status DownloadScanCode(sealcore::DriveHandle drive, const uint8_t* image, size_t length,
                                  bool activate, uint32_t chunkSize) {
    // A null image or a zero length fails with EINVAL and never reaches the drive.
    if (!image || length == 0) {
        return platform::Status::failure(EINVAL, "DownloadScanCode-->no image.");
    }
    return RouteOf(drive).downloadFirmware(drive, image, length, activate, chunkSize);
}

platform::Status ActivateFirmware(sealcore::DriveHandle drive, uint8_t commitValue) {
    return RouteOf(drive).activateFirmware(drive, commitValue);
}

}  // namespace glimora
