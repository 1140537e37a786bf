// The standard firmware download paths the routes take (each route in
// command_route.cpp names its own): ATA DOWNLOAD MICROCODE, the storage
// stack's firmware controls, the NVMe firmware commands through a route's
// pass-through, and the RAID driver's firmware control. A failure carries
// the errno value of the refused command and the text the older library's
// families log with that code, then what refused it (command_status.h), at
// most 259 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drive_commands.h"
#include "platform/status.h"

namespace sealcore {

class CommandRoute;

// ATA DOWNLOAD MICROCODE with offsets, in the chunk IDENTIFY gives, then
// with activate the activation.
platform::Status DownloadMicrocode(const DriveHandle& drive, const uint8_t* image, size_t length,
                                   bool activate);

// The storage stack's firmware controls, which are the NVMe firmware
// commands themselves here: information from Identify Controller, pieces
// aligned as it asks (chunkSize 0: 0x20000), activation of the first
// writable slot.
platform::Status DownloadThroughStorageStack(const DriveHandle& drive, const uint8_t* image,
                                             size_t length, bool activate, uint32_t chunkSize);
platform::Status CommitThroughStorageStack(const DriveHandle& drive, uint8_t commitValue);

// The NVMe firmware commands through the route's own pass-through.
struct PassThroughDownload {
    uint32_t defaultChunk;
    int identifyTries;
    const char* identifyError;  // with the drive's error code
};
platform::Status DownloadThroughPassThrough(const CommandRoute& route, const DriveHandle& drive,
                                            const uint8_t* image, size_t length, bool activate,
                                            uint32_t chunkSize, const PassThroughDownload& form);
platform::Status CommitThroughPassThrough(const CommandRoute& route, const DriveHandle& drive,
                                          uint8_t commitValue);

// The RAID driver's firmware control ("IntelFw ") on the drive's SCSI port;
// the drive's Identify through the route.
platform::Status DownloadThroughRaidDriver(const CommandRoute& route, const DriveHandle& drive,
                                           const uint8_t* image, size_t length, bool activate,
                                           uint32_t chunkSize);
platform::Status ActivateThroughRaidDriver(const DriveHandle& drive, uint8_t commitValue);

}  // namespace sealcore
