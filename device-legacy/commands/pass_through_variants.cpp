/*
 * Wraps the shared ATA, SAT and NVMe senders in the small call forms the controller families
 * expect. The task-file forms clear and set the data-direction flags themselves and turn the
 * sender's result into 1, 0 or -1. The MaxioDirection forms translate their direction code before
 * sending. Sector and security commands go through the drive's route or SendDeviceCommand.
 * Outgoing buffers are copied first, so a caller's const data is only ever passed on as a copy.
 */
#include "commands/pass_through_variants.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "device/transport/command_route.h"
#include "device/transport/command_status.h"
#include "device/transport/scsi_pass_through.h"

namespace glimora {
namespace {

// Done maps to 1 and a device error to 0. Every other kind, such as a request that never went
// through, maps to -1.
int outcome(const sealcore::AtaDirectResult& r) {
    switch (r.kind) {
        case sealcore::AtaDirectResult::Done:
            return 1;
        case sealcore::AtaDirectResult::DeviceError:
            return 0;
        default:
            return -1;
    }
}

// A request longer than the buffered limit is refused before anything is sent.
bool fits(const sealcore::AtaPassThroughRequest& request) {
    return request.dataTransferLength <= sealcore::kBufferedLimit;
}

// Takes the request by value, so the caller's copy keeps its flags. A zero-length request goes
// with neither direction bit: dataTransferLength 0 with DataIn gives no-data flags.
sealcore::AtaPassThroughRequest withFlags(sealcore::AtaPassThroughRequest request,
                                          uint16_t direction) {
    request.ataFlags =
        uint16_t((request.ataFlags & ~(sealcore::kAtaFlagsDataIn | sealcore::kAtaFlagsDataOut)) |
                 (request.dataTransferLength ? direction : 0));
    return request;
}

}  // namespace

int AtaPassThroughIn(sealcore::DeviceHandle device, const sealcore::AtaPassThroughRequest& request,
                     uint8_t* data) {
    if (!fits(request)) return -1;
    return outcome(
        sealcore::SendAtaDirect(device, withFlags(request, sealcore::kAtaFlagsDataIn), data));
}

int AtaPassThroughOut(sealcore::DeviceHandle device, const sealcore::AtaPassThroughRequest& request,
                      const uint8_t* data) {
    if (!fits(request)) return -1;
    // A null data pointer gives an empty copy, so nothing is read from it.
    std::vector<uint8_t> copy(data, data + (data ? request.dataTransferLength : 0));
    return outcome(sealcore::SendAtaDirect(device, withFlags(request, sealcore::kAtaFlagsDataOut),
                                           copy.data()));
}

int AtaPassThroughInEx(sealcore::DeviceHandle device,
                       const sealcore::AtaPassThroughRequest& request, uint8_t* data) {
    if (!fits(request)) return -1;
    const sealcore::AtaDirectResult r =
        sealcore::SendAtaDirect(device, withFlags(request, sealcore::kAtaFlagsDataIn), data);
    // This is checked before outcome, so the -3 wins over the 1 or 0 that the same result would
    // otherwise give.
    if (request.currentTaskFile.command == 0x25 && (r.status & 0x01)) return -3;
    return outcome(r);
}

// Any value other than in or out, including 2, maps to no data.
uint8_t FromMaxioDirection(MaxioDirection direction) {
    return direction == kMaxioIn    ? sealcore::kDataIn
           : direction == kMaxioOut ? sealcore::kDataOut
                                    : sealcore::kNoData;
}

uint8_t SatProtocolForCommand(uint8_t command, MaxioDirection direction) {
    // Non-data commands get protocol 3 without calling the shared function.
    if (direction == kMaxioNone) return 3;
    return sealcore::SatProtocolForCommand(command, FromMaxioDirection(direction));
}

platform::Status AtaDirectCommand(sealcore::DeviceHandle device, sealcore::AtaCommand cmd,
                                  MaxioDirection direction, uint8_t* buffer) {
    cmd.direction = FromMaxioDirection(direction);
    return AtaCommandDirect(device, cmd, buffer);
}

platform::Status AtaSatCommand(sealcore::DeviceHandle device, sealcore::AtaCommand cmd,
                               MaxioDirection direction, uint8_t* buffer, uint8_t timeoutSeconds,
                               int tries) {
    cmd.direction = FromMaxioDirection(direction);
    // A no-data command is sent with sector count 0, whatever the caller set.
    if (cmd.direction == sealcore::kNoData) cmd.sectorCount = 0;
    return AtaCommandSat(device, cmd, buffer, timeoutSeconds, tries);
}

platform::Status ReadSectorsDirect(sealcore::DriveHandle drive, uint32_t lba, uint8_t* buffer,
                                   uint16_t sectors) {
    return RouteOf(drive).readSectors(drive, lba, buffer, sectors);
}

platform::Status WriteSectorsDirect(sealcore::DriveHandle drive, uint32_t lba,
                                    const uint8_t* buffer, uint16_t sectors) {
    return RouteOf(drive).writeSectors(drive, lba, buffer, sectors);
}

platform::Status SecurityErasePrepare(sealcore::DriveHandle drive) {
    // Sends no data, with device 0xA0, a 10 s time-out and one try.
    return SendDeviceCommand(drive, 0xF3, 0, 0, nullptr, 0, sealcore::kNoData, 0, 0xA0, 10, 1);
}

platform::Status SecurityEraseUnit(sealcore::DriveHandle drive, const uint8_t* sector,
                                   uint32_t timeoutSeconds) {
    // Each security form copies exactly 512 bytes from sector, so the caller's block must be at
    // least that long.
    if (!sector) return sealcore::NotSent("no security block");
    std::vector<uint8_t> data(sector, sector + 512);
    sealcore::AtaCommand cmd;
    cmd.command = 0xF4;
    cmd.sectorCount = 1;
    cmd.direction = sealcore::kDataOut;
    cmd.device = 0xA0;
    const sealcore::CommandRoute& route = RouteOf(drive);
    // ATA-carrying routes get the full 32-bit time-out. The fallback below takes only a byte, so
    // 7200 s becomes 255 s there.
    if (route.carriesAta()) return route.sendAtaOnce(drive, cmd, data.data(), timeoutSeconds);
    return SendDeviceCommand(drive, 0xF4, 0, 0, data.data(), 1, sealcore::kDataOut, 0, 0xA0,
                             uint8_t(std::min<uint32_t>(timeoutSeconds, 255)), 1);
}

platform::Status SecuritySetPassword(sealcore::DriveHandle drive, const uint8_t* sector) {
    if (!sector) return sealcore::NotSent("no security block");
    std::vector<uint8_t> data(sector, sector + 512);
    return SendDeviceCommand(drive, 0xF1, 0, 0, data.data(), 1, sealcore::kDataOut, 0, 0xA0, 10, 1);
}

platform::Status SecurityDisablePassword(sealcore::DriveHandle drive, const uint8_t* sector) {
    if (!sector) return sealcore::NotSent("no security block");
    std::vector<uint8_t> data(sector, sector + 512);
    return SendDeviceCommand(drive, 0xF6, 0, 0, data.data(), 1, sealcore::kDataOut, 0, 0xA0, 10, 1);
}

platform::Status RefreshDiskProperties(sealcore::DeviceHandle device) {
    // A null handle fails with EBADF rather than being dereferenced.
    return device ? device->rereadPartitions() : platform::Status::failure(EBADF, "no disk");
}

// Reads kNvmeIdentifySize bytes into the caller's buffer through the bridge pass-through.
platform::Status NvmeIdentifyRealtek(sealcore::DeviceHandle device, uint8_t* buffer4096) {
    return sealcore::RealtekNvmePassThrough(device, sealcore::NvmeIdentifyCommand(1, 0), buffer4096,
                                            sealcore::kNvmeIdentifySize, sealcore::kDataIn, 0, 30,
                                            4, nullptr);
}

}  // namespace glimora
