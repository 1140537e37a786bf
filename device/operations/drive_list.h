// The drive list and the periodic refresh of one listed drive: which attached
// disks are the product's drives (drive_table.h), the health each answers, and
// what its volumes hold.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/table/device_table.h"
#include "unlock.h"

namespace sealcore {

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

struct ListedDrive {
    std::shared_ptr<DeviceEntry> entry;
    DriveHealthFacts health;
};

struct DriveRefresh {
    DriveHealthFacts health;
    CapacityReading capacity;
};

class DriveListOperation {
  public:
    // counts: the wrong-password counts, told of the status each drive
    // answers to the list.
    explicit DriveListOperation(WrongPasswordCounts& counts) : counts_(counts) {}

    // The accepted drives in enumeration order (at most 16), each with the
    // health it answers now; a failed enumeration lists nothing. The volume
    // labels are left as they are: a list read does not change the drive.
    std::vector<ListedDrive> List() const;

    // The health and the volumes' space of a listed drive, read now.
    DriveRefresh Refresh(const DeviceEntry& drive) const;

  private:
    WrongPasswordCounts& counts_;
};

}  // namespace sealcore
