// SCSI pass-through on an open disk or volume, plus the plain commands and
// volume controls built on it. An open device stands for the handle: the
// caller owns it; null means "invalid handle" and fails before anything is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/storage.h"

namespace sealcore {

using DeviceHandle = platform::StorageDevice*;

inline constexpr size_t kBufferedLimit = 65536;  // larger transfers use the direct form

// One CDB with an optional data phase. tries 0 counts as 1; a failed try is
// repeated at once. Success: the request went through and no sense came back;
// a failure says why the last try failed (command_status.h).
platform::Status ScsiPassThroughOut(DeviceHandle device, const uint8_t* cdb, uint8_t cdbLength,
                                    const uint8_t* data, uint32_t length, uint32_t timeoutSeconds,
                                    int tries);
platform::Status ScsiPassThroughIn(DeviceHandle device, const uint8_t* cdb, uint8_t cdbLength,
                                   uint8_t* data, uint32_t length, uint32_t timeoutSeconds,
                                   int tries);
platform::Status ScsiPassThroughDirectOut(DeviceHandle device, const uint8_t* cdb,
                                          uint8_t cdbLength, const uint8_t* data, uint32_t length,
                                          uint32_t timeoutSeconds, int tries);
platform::Status ScsiPassThroughDirectIn(DeviceHandle device, const uint8_t* cdb, uint8_t cdbLength,
                                         uint8_t* data, uint32_t length, uint32_t timeoutSeconds,
                                         int tries);

// WRITE(10)/READ(10) of count x 512 bytes; the direct form from 129 sectors on
// or when forceDirect is set.
platform::Status ScsiWrite10(DeviceHandle device, uint32_t lba, const uint8_t* buffer,
                             uint16_t count, bool forceDirect, uint32_t timeoutSeconds, int tries);
platform::Status ScsiRead10(DeviceHandle device, uint32_t lba, uint8_t* buffer, uint16_t count,
                            bool forceDirect, uint32_t timeoutSeconds, int tries);
// READ CAPACITY(10), followed by READ CAPACITY(16) when the drive is too large
// for the 10-byte form. Outputs may be null; on failure they stay untouched.
platform::Status ScsiReadCapacity10(DeviceHandle device, uint64_t* sectorCount,
                                    uint32_t* blockLength);
// READ CAPACITY(16) alone: sector count = last LBA + 1.
platform::Status ScsiReadCapacity16(DeviceHandle device, uint64_t* sectorCount,
                                    uint32_t* blockLength);
platform::Status ScsiTestUnitReady(DeviceHandle device);

// Whether the plug-in an open disk handle serves still lasts (TEST UNIT
// READY): a pull ends the handle's commands for good (ENODEV, ENXIO), also
// once the drive is back, while any answer, a refusal or a busy bus too, is
// the drive's. A null handle serves none.
bool StillPluggedIn(DeviceHandle disk);

// Volume controls. Lock = exclusive use (unmounted and held); unlock ends it.
platform::Status LockVolume(DeviceHandle volume);
platform::Status UnlockVolume(DeviceHandle volume);
platform::Status DismountVolume(DeviceHandle volume);
// Unmounts and mounts again the volume mounted at root.
platform::Status RemountVolume(const std::filesystem::path& root);
// Sets the label of the volume mounted at root (through the platform's label
// service, the label an argument, never part of a command line); fails when
// there is no such volume or its file system refuses the label.
platform::Status SetVolumeLabelAt(const std::string& root, const std::string& label);
platform::Status GetScsiAddress(DeviceHandle device, uint8_t* port, uint8_t* path, uint8_t* target,
                                uint8_t* lun);

// Opening, read and write; null on failure, for callers that pass over a
// drive that does not open (where why matters, platform::openDisk says it).
std::unique_ptr<platform::StorageDevice> OpenPhysicalDrive(int driveNumber);
std::unique_ptr<platform::StorageDevice> OpenVolumeByRoot(const std::filesystem::path& root);

// Wipes the partition tables and makes the system re-read them. Returns 0 or
// the system error. The device stays open either way: it is the caller's.
int CleanDisk(DeviceHandle disk);

}  // namespace sealcore
