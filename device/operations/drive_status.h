// The status a drive's bridge keeps: password set, locked, the drive's name.
#pragma once

#include "device/bridge/drive_session.h"
#include "device/table/device_table.h"
#include "platform/status.h"
#include "unlock.h"

namespace sealcore {

class DriveStatusOperation {
  public:
    // session: the secure channel of the service object, open on the drive;
    // counts: the wrong-password counts, told of every status read.
    DriveStatusOperation(DriveSession& session, WrongPasswordCounts& counts)
        : session_(session), counts_(counts) {}

    // Reads the status block; a status that was read is also kept on the
    // entry. 200106 the drive does not open, 200135 no status was read.
    platform::Result<DriveStatus> Run(DeviceEntry& drive) const;

  private:
    DriveSession& session_;
    WrongPasswordCounts& counts_;
};

}  // namespace sealcore
