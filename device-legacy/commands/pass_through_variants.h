// The older library's small pass-through forms that the controller families
// and the older erase use, each over the shared routes and transports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/transport/drive_commands.h"

namespace glimora {

// The task-file request of route 1 with data in or out (at most 65,536
// bytes): 1 done, 0 the device refused it, -1 the request failed (too long,
// or it did not go through). The extended form answers -3 when a READ DMA EXT
// (0x25) comes back with the error bit set.
int AtaPassThroughIn(sealcore::DeviceHandle device, const sealcore::AtaPassThroughRequest& request,
                     uint8_t* data);
int AtaPassThroughOut(sealcore::DeviceHandle device, const sealcore::AtaPassThroughRequest& request,
                      const uint8_t* data);
int AtaPassThroughInEx(sealcore::DeviceHandle device,
                       const sealcore::AtaPassThroughRequest& request, uint8_t* data);

// Direction codes of the Maxiotek forms: 0 data out, 1 data in, 2 none.
enum MaxioDirection : uint8_t { kMaxioOut = 0, kMaxioIn = 1, kMaxioNone = 2 };
// The shared direction code of a Maxiotek one.
uint8_t FromMaxioDirection(MaxioDirection direction);
// The SAT protocol for an opcode and a Maxiotek direction: 3 non-data, else
// as the shared SatProtocolForCommand gives it.
uint8_t SatProtocolForCommand(uint8_t command, MaxioDirection direction);

// Route 1's task file for the command (48-bit and DMA by the opcode), and
// ATA PASS-THROUGH(16) over SCSI; both with the Maxiotek direction.
platform::Status AtaDirectCommand(sealcore::DeviceHandle device, sealcore::AtaCommand cmd,
                                  MaxioDirection direction, uint8_t* buffer);
platform::Status AtaSatCommand(sealcore::DeviceHandle device, sealcore::AtaCommand cmd,
                               MaxioDirection direction, uint8_t* buffer, uint8_t timeoutSeconds,
                               int tries);

// 512-byte sectors as the route reads and writes them (CommandRoute::readSectors):
// READ/WRITE DMA EXT on route 1 (10 s), READ(10)/WRITE(10) on the others (10 s, 4 tries).
platform::Status ReadSectorsDirect(sealcore::DriveHandle drive, uint32_t lba, uint8_t* buffer,
                                   uint16_t sectors);
platform::Status WriteSectorsDirect(sealcore::DriveHandle drive, uint32_t lba,
                                    const uint8_t* buffer, uint16_t sectors);

// ATA security: ERASE PREPARE (no data), ERASE UNIT, SET PASSWORD and
// DISABLE PASSWORD (one sector out), device 0xA0. ERASE UNIT's time-out may
// be hours: on the ATA routes it reaches the request whole.
platform::Status SecurityErasePrepare(sealcore::DriveHandle drive);
platform::Status SecurityEraseUnit(sealcore::DriveHandle drive, const uint8_t* sector,
                                   uint32_t timeoutSeconds);
platform::Status SecuritySetPassword(sealcore::DriveHandle drive, const uint8_t* sector);
platform::Status SecurityDisablePassword(sealcore::DriveHandle drive, const uint8_t* sector);

// Makes the system read the disk's layout again.
platform::Status RefreshDiskProperties(sealcore::DeviceHandle device);

// Route 8's bridge: Identify Controller (its format is the route's,
// CommandRoute::formatForOlderErase).
platform::Status NvmeIdentifyRealtek(sealcore::DeviceHandle device, uint8_t* buffer4096);

}  // namespace glimora
