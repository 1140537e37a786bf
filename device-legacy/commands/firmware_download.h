// The standard firmware download of a drive and its separate activation, as
// the families call them: each route does its own (CommandRoute's
// downloadFirmware and activateFirmware: ATA DOWNLOAD MICROCODE on the ATA
// routes, NVMe Firmware Image Download and Commit on the NVMe routes, the
// RAID driver's firmware control behind it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/transport/drive_commands.h"
#include "platform/status.h"

namespace glimora {

// Sends the image in chunks (chunkSize 0: the route's default; the ATA routes
// take the drive's own) and, with activate, activates it. A failure carries
// the drive's error code (or the errno value of what was refused) and the
// text the families log, at most 259 bytes.
platform::Status DownloadScanCode(sealcore::DriveHandle drive, const uint8_t* image, size_t length,
                                  bool activate, uint32_t chunkSize);

// Activates the firmware of the commit value's slot (commit action in bits
// 3-5) on the NVMe routes; the ATA routes and the rest fail.
platform::Status ActivateFirmware(sealcore::DriveHandle drive, uint8_t commitValue);

// Commit values: slot 1, activated now (action 3) or at the next reset (action 1).
inline constexpr uint8_t kCommitSlot1Now = 0x19;
inline constexpr uint8_t kCommitSlot1AtReset = 0x09;

}  // namespace glimora
