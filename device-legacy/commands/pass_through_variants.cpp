#include "commands/pass_through_variants.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "device/transport/command_route.h"
#include "device/transport/command_status.h"
#include "device/transport/scsi_pass_through.h"

namespace glimora {
namespace {

int outcome(const AtaDirectResult& r) {
    switch (r.kind) {
        case AtaDirectResult::Done:
            return 1;
        case AtaDirectResult::DeviceError:
            return 0;
        default:
            return -1;
    }
}

bool fits(const AtaPassThroughRequest& request) {
    return request.dataTransferLength <= kBufferedLimit;
}

AtaPassThroughRequest withFlags(AtaPassThroughRequest request, uint16_t direction) {
    request.ataFlags = uint16_t((request.ataFlags & ~(kAtaFlagsDataIn | kAtaFlagsDataOut)) |
                                (request.dataTransferLength ? direction : 0));
    return request;
}

}  // namespace

int AtaPassThroughIn(DeviceHandle device, const AtaPassThroughRequest& request, uint8_t* data) {
    if (!fits(request)) return -1;
    return outcome(SendAtaDirect(device, withFlags(request, kAtaFlagsDataIn), data));
}

int AtaPassThroughOut(DeviceHandle device, const AtaPassThroughRequest& request,
                      const uint8_t* data) {
    if (!fits(request)) return -1;
    std::vector<uint8_t> copy(data, data + (data ? request.dataTransferLength : 0));
    return outcome(SendAtaDirect(device, withFlags(request, kAtaFlagsDataOut), copy.data()));
}

int AtaPassThroughInEx(DeviceHandle device, const AtaPassThroughRequest& request, uint8_t* data) {
    if (!fits(request)) return -1;
    const AtaDirectResult r = SendAtaDirect(device, withFlags(request, kAtaFlagsDataIn), data);
    if (request.currentTaskFile.command == 0x25 && (r.status & 0x01)) return -3;
    return outcome(r);
}

uint8_t FromMaxioDirection(MaxioDirection direction) {
    return direction == kMaxioIn ? kDataIn : direction == kMaxioOut ? kDataOut : kNoData;
}

uint8_t SatProtocolForCommand(uint8_t command, MaxioDirection direction) {
    if (direction == kMaxioNone) return 3;
    return ::SatProtocolForCommand(command, FromMaxioDirection(direction));
}

platform::Status AtaDirectCommand(DeviceHandle device, AtaCommand cmd, MaxioDirection direction,
                                  uint8_t* buffer) {
    cmd.direction = FromMaxioDirection(direction);
    return AtaCommandDirect(device, cmd, buffer);
}

platform::Status AtaSatCommand(DeviceHandle device, AtaCommand cmd, MaxioDirection direction,
                               uint8_t* buffer, uint8_t timeoutSeconds, int tries) {
    cmd.direction = FromMaxioDirection(direction);
    if (cmd.direction == kNoData) cmd.sectorCount = 0;
    return AtaCommandSat(device, cmd, buffer, timeoutSeconds, tries);
}

platform::Status ReadSectorsDirect(DriveHandle drive, uint32_t lba, uint8_t* buffer,
                                   uint16_t sectors) {
    return RouteOf(drive).readSectors(drive, lba, buffer, sectors);
}

platform::Status WriteSectorsDirect(DriveHandle drive, uint32_t lba, const uint8_t* buffer,
                                    uint16_t sectors) {
    return RouteOf(drive).writeSectors(drive, lba, buffer, sectors);
}

platform::Status SecurityErasePrepare(DriveHandle drive) {
    return SendDeviceCommand(drive, 0xF3, 0, 0, nullptr, 0, kNoData, 0, 0xA0, 10, 1);
}

platform::Status SecurityEraseUnit(DriveHandle drive, const uint8_t* sector,
                                   uint32_t timeoutSeconds) {
    if (!sector) return NotSent("no security block");
    std::vector<uint8_t> data(sector, sector + 512);
    AtaCommand cmd;
    cmd.command = 0xF4;
    cmd.sectorCount = 1;
    cmd.direction = kDataOut;
    cmd.device = 0xA0;
    const CommandRoute& route = RouteOf(drive);
    if (route.carriesAta()) return route.sendAtaOnce(drive, cmd, data.data(), timeoutSeconds);
    return SendDeviceCommand(drive, 0xF4, 0, 0, data.data(), 1, kDataOut, 0, 0xA0,
                             uint8_t(std::min<uint32_t>(timeoutSeconds, 255)), 1);
}

platform::Status SecuritySetPassword(DriveHandle drive, const uint8_t* sector) {
    if (!sector) return NotSent("no security block");
    std::vector<uint8_t> data(sector, sector + 512);
    return SendDeviceCommand(drive, 0xF1, 0, 0, data.data(), 1, kDataOut, 0, 0xA0, 10, 1);
}

platform::Status SecurityDisablePassword(DriveHandle drive, const uint8_t* sector) {
    if (!sector) return NotSent("no security block");
    std::vector<uint8_t> data(sector, sector + 512);
    return SendDeviceCommand(drive, 0xF6, 0, 0, data.data(), 1, kDataOut, 0, 0xA0, 10, 1);
}

platform::Status RefreshDiskProperties(DeviceHandle device) {
    return device ? device->rereadPartitions() : platform::Status::failure(EBADF, "no disk");
}

platform::Status NvmeIdentifyRealtek(DeviceHandle device, uint8_t* buffer4096) {
    return RealtekNvmePassThrough(device, NvmeIdentifyCommand(1, 0), buffer4096, kNvmeIdentifySize,
                                  kDataIn, 0, 30, 4, nullptr);
}

}  // namespace glimora
