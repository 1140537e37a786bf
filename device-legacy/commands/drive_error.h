// The number the older library prints as "errcode" after a failed command.
#pragma once

#include "device/transport/scsi_pass_through.h"

namespace glimora {

// From the handle's last SCSI or NVMe request: the system error when the
// request did not go through, else what the device answered (SCSI: key << 16
// | ASC << 8 | ASCQ; NVMe: the status field); 0 when it succeeded or none was
// made.
int DriveErrorCode(sealcore::DeviceHandle device);

}  // namespace glimora
