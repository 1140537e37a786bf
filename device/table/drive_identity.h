// Whether an opened disk is still the drive a table entry describes. A drive
// number is reused when one disk is pulled and another plugged in, and the
// table is only as new as its last refill: an operation that writes asks the
// disk itself for its serial number before it touches anything.
#pragma once

#include "device_table.h"
#include "platform/storage.h"

namespace sealcore {

// IDENTIFY by the entry's route; true only when the drive answers and its
// serial number is the entry's (an entry without one matches nothing).
bool IsSameDrive(platform::StorageDevice* disk, const DeviceEntry& entry);

}  // namespace sealcore
