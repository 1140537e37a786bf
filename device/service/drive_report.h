// The JSON objects of the drive list, the drive refresh and the status read,
// built from a drive entry and what was read for it. Pure: no drive involved.
#pragma once

#include <json/value.h>

#include "device/operations/drive_list.h"
#include "device/operations/drive_status.h"
#include "device/table/device_table.h"

namespace sealcore {

// One volume of the list: "letter" (the mount point), "FSType", "id" and sizes.
Json::Value VolumeObject(const DriveVolume& volume, int slot);

// One drive of the list. slot is its table slot; status is what the entry holds.
Json::Value DriveListObject(const DeviceEntry& entry, int slot, const DriveHealthFacts& health);

// The refresh object of one drive (without the outer {"data", "ErrorCode"}).
Json::Value DriveRefreshObject(const DeviceEntry& entry, int slot, const DriveHealthFacts& health,
                               const CapacityReading& capacity);

// getDiskStatus's answer for a status that was read.
Json::Value DiskStatusObject(const DriveStatus& status);

}  // namespace sealcore
