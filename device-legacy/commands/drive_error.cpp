/*
 * Gives the handle's last command error, or 0 when there is no handle.
 */
#include "commands/drive_error.h"

namespace glimora {

int DriveErrorCode(sealcore::DeviceHandle device) {
    return device ? device->lastCommandError() : 0;
}

}  // namespace glimora
