// Which controller family serves a drive of the brand: the families are
// asked in a fixed order and the first that accepts the drive stays in its
// table entry, where it later carries the firmware update.
#pragma once

#include "device/transport/drive_commands.h"
#include "table/device_table.h"

namespace glimora {

// 1 when a family accepted the drive (valid flag 1, the family object and its
// controller code in the entry), else 0 (valid 0, no family object).
int CheckRightDevice(sealcore::DriveHandle drive, DeviceEntry& entry);

}  // namespace glimora
