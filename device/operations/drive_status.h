// The status a drive's bridge keeps: password set, locked, the drive's name.
#pragma once

#include <cstddef>

#include "bridge_blocks.h"
#include "device_table.h"
#include "drive_session.h"

// What the drive's status block says, the name read as at most 16 UTF-16
// units (the field holds 18, the drive's names hold 16).
inline constexpr size_t kDeviceNameUnits = 16;
DriveStatus StatusFromBlock(const DriveStatusBlock& block);

struct DriveStatusResult {
    int code = 0;  // 0 read, 200106 the drive does not open, 200135 no status was read
    DriveStatus status;
};

class DriveStatusOperation {
  public:
    // session: the secure channel of the service object, open on the drive.
    explicit DriveStatusOperation(DriveSession& session) : session_(session) {}

    // Reads the status block; a status that was read is also kept on the entry.
    DriveStatusResult Run(DeviceEntry& drive) const;

  private:
    DriveSession& session_;
};
