// The ATA/NVMe command router: one call per command kind, sent by the route
// (CommandPath) that the drive table chose for the drive.
#pragma once

#include <cstdint>
#include <string>

#include "device/wire/ata_commands.h"
#include "device/wire/nvme_commands.h"
#include "platform/status.h"
#include "scsi_pass_through.h"

namespace sealcore {

enum CommandPath : uint8_t {
    kPathSat = 0,          // ATA through a USB bridge: SAT ATA PASS-THROUGH(16)
    kPathAtaDirect = 1,    // ATA directly attached: the task-file request
    kPathNvmeStorage = 2,  // NVMe through the storage stack (admin command)
    kPathNvmeMini = 3,     // NVMe miniport "NvmeMini" (no Linux route)
    kPathJMicron = 4,      // NVMe behind a bridge with 0xA1 CDBs
    kPathNone = 5,
    kPathIntelNvm = 6,  // NVMe miniport "IntelNvm" (no Linux route)
    kPathBridgeEa = 7,  // NVMe behind a bridge with 0xEA/0xEB CDBs
    kPathRealtek = 8,   // NVMe behind a bridge with 0xE4/0xE5 CDBs
};

// What every ATA and NVMe command takes. The caller owns both devices; the
// library's callers put the same device in both.
struct DriveHandle {
    DeviceHandle device = nullptr;
    DeviceHandle second = nullptr;  // NvmeFormat on routes 2, 4 and 6
    uint8_t commandPath = kPathSat;
    uint8_t controllerCode = 0;  // its traits choose route 2's command form
};

// Every command answers why it failed (command_status.h): the errno value of
// a request that did not go through, else the device's answer in the text;
// ENOTSUP when the drive's route has no way to send it, EINVAL when it was
// not sent for want of a device or a buffer.

// ATA IDENTIFY DEVICE (512 bytes) on routes 0/1; NVMe Identify (4096 bytes)
// with cns and nsid on the NVMe routes.
platform::Status IdentifyDevice(DriveHandle drive, uint8_t* buffer, uint32_t cns, uint32_t nsid);
// The serial number the drive gives IDENTIFY on its route (ATA words 10-19,
// NVMe Identify Controller bytes 4-23), trimmed.
platform::Result<std::string> ReadDriveSerial(DriveHandle drive);
// One ATA command on routes 0/1; one admin command on the NVMe routes.
platform::Status SendDeviceCommand(DriveHandle drive, uint8_t command, int lbaHigh, uint32_t lbaLow,
                                   uint8_t* buffer, uint16_t sectorCount, uint8_t direction,
                                   uint16_t features, uint8_t device, uint8_t timeoutSeconds,
                                   int tries);
platform::Status NvmeGetLogPage(DriveHandle drive, uint8_t* buffer, uint32_t length, uint8_t logId,
                                uint32_t extra, NvmeCompletion* completion);
platform::Status NvmeFormat(const DriveHandle* drive, uint32_t nsid, uint32_t cdw10,
                            NvmeCompletion* completion);

// The routes' transports.
// The time-out is wide: a security erase may run for hours.
platform::Status AtaCommandSat(DeviceHandle device, const AtaCommand& cmd, uint8_t* buffer,
                               uint32_t timeoutSeconds, int tries);
// The ATA status the device returns is checked: ERR or DF fails the command.
platform::Status AtaCommandDirect(DeviceHandle device, const AtaCommand& cmd, uint8_t* buffer);
// The request of route 1 as it is, telling a device that refused the command
// (ERR or DF in the status it returned) from a request that did not go through.
struct AtaDirectResult {
    enum Kind { RequestFailed, DeviceError, Done } kind = RequestFailed;
    uint8_t status = 0;    // the ATA status, when the device returned one
    platform::Status why;  // unless Done: the request's failure or the device's refusal
};
AtaDirectResult SendAtaDirect(DeviceHandle device, const AtaPassThroughRequest& request,
                              uint8_t* buffer);
platform::Status StorageProtocolCommand(DeviceHandle device, const NvmeCommand& cmd, uint8_t* data,
                                        uint32_t length, uint8_t direction);
platform::Status StorageProtocolCommandEx(DeviceHandle device, const NvmeCommand& cmd,
                                          uint8_t* data, uint32_t length, uint8_t direction,
                                          uint32_t queue, uint32_t timeoutSeconds, int tries);
// Identify (dataType 1) and log pages (dataType 2) through the storage stack.
platform::Status StorageQueryProtocolData(DeviceHandle device, uint32_t dataType,
                                          uint32_t requestValue, uint32_t subValue, uint8_t* buffer,
                                          uint32_t length);
platform::Status NvmeMiniportPassThrough(DeviceHandle device, const NvmeCommand& cmd, uint8_t* data,
                                         uint32_t length, uint8_t direction, uint32_t queue,
                                         uint32_t timeoutSeconds, int tries,
                                         NvmeCompletion* completion);
// The driver's return code is checked: a non-zero code fails the command.
platform::Status IntelNvmPassThrough(DeviceHandle device, const NvmeCommand& cmd, uint8_t* data,
                                     uint32_t length, uint8_t direction, uint32_t queue,
                                     uint32_t timeoutSeconds, int tries,
                                     NvmeCompletion* completion);
platform::Status JMicronNvmePassThrough(DeviceHandle device, const NvmeCommand& cmd, uint8_t* data,
                                        uint32_t length, uint8_t direction, bool admin,
                                        uint8_t timeoutSeconds, int tries,
                                        NvmeCompletion* completion);
platform::Status BridgeEaNvmePassThrough(DeviceHandle device, const NvmeCommand& cmd, uint8_t* data,
                                         uint32_t length, uint8_t direction, uint8_t queue,
                                         uint8_t timeoutSeconds, int tries,
                                         NvmeCompletion* completion);
platform::Status RealtekNvmePassThrough(DeviceHandle device, const NvmeCommand& cmd, uint8_t* data,
                                        uint32_t length, uint8_t direction, uint8_t queue,
                                        uint8_t timeoutSeconds, int tries,
                                        NvmeCompletion* completion);

}  // namespace sealcore
