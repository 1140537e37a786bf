// ATA IDENTIFY DEVICE of a drive whose route may not carry it, as both the
// identification and the 9343 family's loader and recovery ask it: the
// handle's route first, then the bridged and the direct ATA routes.
#pragma once

#include <cstdint>

#include "device/transport/drive_commands.h"
#include "platform/status.h"
#include "table/device_table.h"

namespace glimora {

// The route a drive is reached by, in its handle and its entry alike.
void SetCommandPath(sealcore::DriveHandle& drive, DeviceEntry& entry, uint8_t path);

// IDENTIFY DEVICE on the handle's route, then route 0, then route 1; the
// route that answered stays in the handle and the entry, which is filled
// from the answer. Each refused try is traced.
platform::Status IdentifySataDisk(sealcore::DriveHandle& drive, DeviceEntry& entry);

}  // namespace glimora
