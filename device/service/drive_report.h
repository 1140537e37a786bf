// The JSON objects of the drive list, the drive refresh and the status read,
// built from a drive entry and what was read for it. Pure: no drive involved.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge_blocks.h"
#include "device_table.h"

// What the health read gave for one drive.
struct DriveHealthFacts {
    bool read = false;
    uint8_t health = 0;
    int16_t temperature = -1;
    std::string errorMessage;  // the list's "ErrorMsg" when the read failed
};

// The drive's volumes summed: sectors of each volume's own size, and the
// sector size the drive's figures are multiplied by (the last volume's).
struct VolumeSums {
    uint32_t sectorSize = 512;
    uint64_t totalSectors = 0;
    uint64_t freeSectors = 0;
};
VolumeSums SumVolumes(const std::vector<DriveVolume>& volumes);

// What the drive's status block says, the name read as at most 16 UTF-16
// units (the field holds 18, the drive's names hold 16).
inline constexpr size_t kDeviceNameUnits = 16;
DriveStatus StatusFromBlock(const DriveStatusBlock& block);

// One volume of the list: "letter" (the mount point), "FSType", "id" and sizes.
Json::Value VolumeObject(const DriveVolume& volume, int slot);

// One drive of the list. slot is its table slot; status is what the entry holds.
Json::Value DriveListObject(const DeviceEntry& entry, int slot, const DriveHealthFacts& health);

// The refresh's reading of the volumes' free space.
struct VolumeSpace {
    uint32_t bytesPerSector = 512;
    uint64_t totalBytes = 0;
    uint64_t freeBytes = 0;  // available to the caller
};
struct CapacityReading {
    VolumeSums sums;
    bool error = false;  // some volume (or the drive's volume root) could not be read
    bool read = false;   // the last volume's read worked
};
// hasVolumeRoot: the drive has a mounted volume at all. space answers a
// volume's figures by its root, or nullopt when they cannot be read.
CapacityReading ReadCapacity(
    const std::vector<DriveVolume>& volumes, bool hasVolumeRoot,
    const std::function<std::optional<VolumeSpace>(const std::string&)>& space);

// The refresh object of one drive (without the outer {"data", "ErrorCode"}).
Json::Value DriveRefreshObject(const DeviceEntry& entry, int slot, const DriveHealthFacts& health,
                               const CapacityReading& capacity);

// getDiskStatus's answer for a status that was read.
Json::Value DiskStatusObject(const DriveStatus& status);
