// The number the older library prints as "errcode" after a failed command.
#pragma once

#include "scsi_pass_through.h"

namespace glimora {

// From the handle's last SCSI request: the system error when the request did
// not go through, else the sense the device returned (key << 16 | ASC << 8 |
// ASCQ); 0 when it succeeded or no SCSI request was made.
int DriveErrorCode(DeviceHandle device);

}  // namespace glimora
