#include "commands/drive_error.h"

namespace glimora {

int DriveErrorCode(DeviceHandle device) {
    return device ? device->lastCommandError() : 0;
}

}  // namespace glimora
