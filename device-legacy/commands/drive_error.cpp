#include "commands/drive_error.h"

namespace glimora {

int DriveErrorCode(DeviceHandle device) {
    if (!device) return 0;
    const platform::ScsiResult& last = device->lastScsiResult();
    if (last.ok) return 0;
    return last.systemError != 0 ? last.systemError : int(last.senseValue());
}

}  // namespace glimora
