// The older library's drive table: one entry per identified disk of the
// brand (texts, size, volumes, bus route, security state and the controller
// family that accepted it), at most 16, filled from slot 0 upwards. The table
// and the operations that use an entry share it; an entry owns its volume
// records and its family object.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "device/table/drive_slots.h"
#include "device/table/private_cmd.h"

namespace glimora {

// One mounted volume of the disk. Drive letters are mount points here.
struct VolumeRecord {
    static constexpr size_t kFileSystemBytes = 9;  // 8 characters and the terminator

    std::string root;        // the mount point, ending with '/': the volume's "letter"
    std::string fileSystem;  // at most 8 characters
    int32_t bytesPerSector = 0;
    uint64_t totalSectors = 0;
    uint64_t freeSectors = 0;
    int32_t systemVolume = 0;
};

// One disk, zero-filled when created.
struct DeviceEntry {
    static constexpr size_t kMaxVolumes = 32;
    // Text fields' room, terminators included.
    static constexpr size_t kFirmwareBytes = 9;
    static constexpr size_t kSerialBytes = 21;
    static constexpr size_t kModelBytes = 41;
    static constexpr size_t kDevicePathCharacters = 259;
    static constexpr size_t kLinkTextCharacters = 15;

    int32_t valid = 0;  // 1 when a controller family accepted the drive
    int32_t physicalNumber = 0;
    std::string firmwareVersion;
    std::string serialNumber;
    std::string model;  // the drive list's "name"
    // 512-byte units on NVMe disks, the drive's logical sectors on ATA disks.
    uint64_t totalSectors = 0;
    std::array<std::unique_ptr<VolumeRecord>, kMaxVolumes> volumes;
    std::unique_ptr<sealcore::CPrivateCmd> family;  // null when no family accepted the drive
    uint8_t controllerCode = 0;
    uint8_t commandPath = 0;
    std::wstring devicePath;  // from the disk list
    std::wstring currentLink;
    std::wstring supportedLink;
    int32_t holdsSystemVolume = 0;
    int32_t securitySupported = 0;
    int32_t enhancedEraseSupported = 0;
    int32_t securityFrozen = 0;
    int32_t securityLocked = 0;
    int32_t securityEnabled = 0;
    uint16_t normalEraseTime = 0;    // IDENTIFY word 89 as read
    uint16_t enhancedEraseTime = 0;  // IDENTIFY word 90 as read
    int32_t smartEnabled = 0;
    uint8_t itsController = 0;  // picks the SMART section of the 1120 family

    // Puts the record into the first free place; false when 32 are held.
    bool AddVolume(VolumeRecord volume);
    int VolumeCount() const;
    // The route and the controller, with an open device in both handle words.
    sealcore::DriveHandle Handle(sealcore::DeviceHandle device) const;
};

// Refilled whole at every drive-list read; an operation holds its entries.
class DeviceTable : public sealcore::SlotTable<DeviceEntry> {};
using DriveSelection = sealcore::SlotSelection<DeviceEntry>;

}  // namespace glimora
