/*
 * Carries ATA and NVMe admin commands to a drive over each transport. These are SCSI ATA
 * translation, direct ATA pass-through, the storage stack's NVMe protocol requests, two miniport
 * blocks, and three USB bridges that split one NVMe command into command, data and completion SCSI
 * phases. SendDeviceCommand, IdentifyDevice, NvmeGetLogPage and NvmeFormat look up the
 * CommandRoute from the handle's command path and let it reach these transports. The NVMe paths
 * that stage data in their own buffer copy it back to the caller only after success.
 */
#include "drive_commands.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "ata_commands.h"
#include "bytes/order.h"
#include "command_route.h"
#include "device_sleep.h"

namespace {

using namespace std::chrono_literals;

// Any value other than kDataOut or kDataIn, kNoData included, maps to no data transfer.
platform::Direction toPlatform(uint8_t direction) {
    switch (direction) {
        case kDataOut:
            return platform::Direction::ToDevice;
        case kDataIn:
            return platform::Direction::FromDevice;
        default:
            return platform::Direction::None;
    }
}

// Rounds up to whole 4096-byte units. For example, 1 gives 4096, 4096 stays 4096, 4097 gives 8192,
// and 0 stays 0, which StorageProtocolCommandEx turns into a null data pointer.
uint32_t roundUp4096(uint32_t length) {
    return (length + 4095) / 4096 * 4096;
}

// The data phase of the bridge protocols: in, out, or an empty data-in.
bool dataPhase(DeviceHandle device, const uint8_t* cdb, uint8_t cdbLength, uint8_t* data,
               uint32_t length, uint8_t direction, uint8_t timeout, int tries) {
    if (direction == kDataOut) {
        return ScsiPassThroughOut(device, cdb, cdbLength, data, length, timeout, tries);
    }
    if (direction == kDataIn) {
        return ScsiPassThroughIn(device, cdb, cdbLength, data, length, timeout, tries);
    }
    // A command with neither direction still goes out, as a data-in request with no buffer and
    // zero length.
    return ScsiPassThroughIn(device, cdb, cdbLength, nullptr, 0, timeout, tries);
}

}  // namespace

bool AtaCommandSat(DeviceHandle device, const AtaCommand& cmd, uint8_t* buffer,
                   uint32_t timeoutSeconds, int tries) {
    const Cdb16 cdb = BuildSatCdb(cmd);
    // A zero sector count means no data phase: the CDB is sent as a zero-length data-in whatever
    // cmd.direction says.
    if (cmd.sectorCount == 0) {
        return ScsiPassThroughIn(device, cdb.data(), 16, nullptr, 0, timeoutSeconds, tries);
    }
    // The cast comes before the multiply, so the length is computed in 32 bits.
    const uint32_t length = uint32_t(cmd.sectorCount) * kSectorSize;
    if (cmd.direction == kDataIn) {
        return ScsiPassThroughIn(device, cdb.data(), 16, buffer, length, timeoutSeconds, tries);
    }
    return ScsiPassThroughOut(device, cdb.data(), 16, buffer, length, timeoutSeconds, tries);
}

AtaDirectResult SendAtaDirect(DeviceHandle device, const AtaPassThroughRequest& request,
                              uint8_t* buffer) {
    AtaDirectResult outcome;
    // A missing device, or a data length without a buffer, returns the outcome as constructed,
    // without sending.
    if (!device || (!buffer && request.dataTransferLength > 0)) return outcome;
    // If both flags are set, data-out wins. Neither flag means no data.
    const uint8_t direction = (request.ataFlags & kAtaFlagsDataOut)  ? kDataOut
                              : (request.ataFlags & kAtaFlagsDataIn) ? kDataIn
                                                                     : kNoData;
    const Cdb16 cdb = SatCdbFromPassThrough(request, direction);
    platform::ScsiRequest req;
    req.cdb = cdb.data();
    req.cdbLength = cdb.size();
    req.direction = toPlatform(direction);
    req.data = buffer;
    req.length = request.dataTransferLength;
    req.timeoutSeconds = request.timeOutValue;
    req.tries = 1;
    const platform::ScsiResult result = device->scsi(req);
    if (result.ok) {
        outcome.kind = AtaDirectResult::Done;
        return outcome;
    }
    if (result.systemError != 0) return outcome;
    // The device answered: the ATA status it returned decides. Some
    // translators always return the registers as "recovered" sense.
    if (auto status = AtaStatusFromSense(result.sense.data(), result.sense.size())) {
        outcome.status = *status;
        const bool error = AtaStatusIsError(*status);
        // Status without the error bit under sense key 0x01 counts as Done. Status without the
        // error bit under any other key leaves the kind as constructed. In this branch, the error
        // bit always gives DeviceError.
        if (!error && result.senseKey == 0x01) {
            outcome.kind = AtaDirectResult::Done;
        } else if (error) {
            outcome.kind = AtaDirectResult::DeviceError;
        }
    } else if (result.senseKey == 0x0B) {  // ABORTED COMMAND without the registers
        outcome.kind = AtaDirectResult::DeviceError;
    }
    return outcome;
}

bool AtaCommandDirect(DeviceHandle device, const AtaCommand& cmd, uint8_t* buffer) {
    // Builds the pass-through request from cmd and keeps only whether the kind is Done; the
    // returned status register is dropped here.
    return SendAtaDirect(device, BuildAtaPassThrough(cmd), buffer).kind == AtaDirectResult::Done;
}

bool StorageProtocolCommand(DeviceHandle device, const NvmeCommand& cmd, uint8_t* data,
                            uint32_t length, uint8_t direction) {
    if (!device || (!data && length > 0)) return false;
    // The staging buffer holds at least 4096 bytes. A 512-byte data-out sends all 4096 bytes,
    // zeros after the caller's data, while a data-in asks for just length bytes.
    std::vector<uint8_t> buffer(std::max<uint32_t>(length, 4096), 0);
    platform::NvmeRequest req;
    req.command = cmd.bytes();
    req.direction = toPlatform(length == 0 ? uint8_t(kNoData) : direction);
    req.data = buffer.data();
    req.timeoutSeconds = 10;
    if (direction == kDataOut && length > 0) {
        std::memcpy(buffer.data(), data, length);
        req.length = static_cast<uint32_t>(buffer.size());
    } else {
        req.length = length;
    }
    // Up to three sends, one second apart, and only system errors are retried. Three failures
    // therefore sleep about two seconds in all before returning false.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const platform::NvmeResult result = device->nvme(req);
        if (result.systemError == 0) {
            // The controller answered: its status decides, without a retry.
            if (!result.ok) return false;
            if (direction == kDataIn && length > 0) std::memcpy(data, buffer.data(), length);
            return true;
        }
        if (attempt < 2) DeviceSleep(1000ms);
    }
    return false;
}

bool StorageProtocolCommandEx(DeviceHandle device, const NvmeCommand& cmd, uint8_t* data,
                              uint32_t length, uint8_t direction, uint32_t queue,
                              uint32_t timeoutSeconds, int tries) {
    if (!device || (!data && length > 0)) return false;
    if (queue != 0) return false;  // only admin commands have a route here
    // Unlike StorageProtocolCommand, the rounded size is sent for every direction. A 100-byte
    // data-in asks for 4096 bytes, of which 100 are copied back.
    std::vector<uint8_t> buffer(roundUp4096(length), 0);
    if (direction == kDataOut && length > 0) std::memcpy(buffer.data(), data, length);
    platform::NvmeRequest req;
    req.command = cmd.bytes();
    req.direction = toPlatform(length == 0 ? uint8_t(kNoData) : direction);
    req.data = buffer.empty() ? nullptr : buffer.data();
    req.length = static_cast<uint32_t>(buffer.size());
    req.timeoutSeconds = timeoutSeconds;
    // Zero or negative tries still makes one attempt. Every failure, a controller status error
    // included, is retried.
    if (tries <= 0) tries = 1;
    for (int t = 0; t < tries; ++t) {
        if (device->nvme(req).ok) {
            if (direction == kDataIn && length > 0) std::memcpy(data, buffer.data(), length);
            return true;
        }
    }
    return false;
}

bool StorageQueryProtocolData(DeviceHandle device, uint32_t dataType, uint32_t requestValue,
                              uint32_t subValue, uint8_t* buffer, uint32_t length) {
    if (!device || !buffer || length == 0) return false;
    NvmeCommand cmd;
    // Type 1 builds an IDENTIFY and type 2 a log page whose id is requestValue's low byte. Any
    // other type is refused without sending.
    if (dataType == 1) {
        cmd = NvmeIdentifyCommand(requestValue, subValue);
    } else if (dataType == 2) {
        cmd = NvmeGetLogPageCommand(static_cast<uint8_t>(requestValue), length, 0, false);
        cmd.cdw12 = subValue;  // log page offset, low dword
    } else {
        return false;
    }
    // The reply lands in a zeroed staging buffer, so the caller's buffer is written only after the
    // request reports success.
    std::vector<uint8_t> data(length, 0);
    platform::NvmeRequest req;
    req.command = cmd.bytes();
    req.direction = platform::Direction::FromDevice;
    req.data = data.data();
    req.length = length;
    req.timeoutSeconds = 10;
    if (!device->nvme(req).ok) return false;
    std::memcpy(buffer, data.data(), length);
    return true;
}

bool NvmeMiniportPassThrough(DeviceHandle device, const NvmeCommand& cmd, uint8_t* data,
                             uint32_t length, uint8_t direction, uint32_t queue,
                             uint32_t timeoutSeconds, int tries, NvmeCompletion* completion) {
    if (!device || (!data && length > 0)) return false;
    // With data to move, the direction must be in or out. A zero length accepts any direction.
    if (length > 0 && direction != kDataOut && direction != kDataIn) return false;
    const size_t in = nvme_mini::InLength(direction, length);
    const size_t out = nvme_mini::OutLength(direction, length);
    if (tries <= 0) tries = 1;
    // The block is rebuilt on each try because the reply, with data and completion, comes back in
    // the same block.
    for (int t = 0; t < tries; ++t) {
        std::vector<uint8_t> block =
            nvme_mini::Build(cmd, data, length, direction, queue, timeoutSeconds);
        const platform::MiniportResult result =
            device->miniport(platform::MiniportRoute::NvmeMini, block.data(), in, out);
        // A transport failure or a nonzero return code in the block both move on to the next try.
        if (!result.ok || bytes::le32(&block[nvme_mini::kReturnCodeOffset]) != 0) continue;
        if (direction == kDataIn && length > 0) {
            std::memcpy(data, &block[nvme_mini::kDataOffset], length);
        }
        if (completion) {
            std::memcpy(completion->data(), &block[nvme_mini::kCompletionOffset], 16);
        }
        return true;
    }
    return false;
}

bool IntelNvmPassThrough(DeviceHandle device, const NvmeCommand& cmd, uint8_t* data,
                         uint32_t length, uint8_t direction, uint32_t queue,
                         uint32_t timeoutSeconds, int tries, NvmeCompletion* completion) {
    if (!device || (!data && length > 0)) return false;
    uint8_t port = 0;
    uint8_t path = 0;
    // The block needs the path id from the drive's SCSI address; without it nothing is sent.
    if (!GetScsiAddress(device, &port, &path, nullptr, nullptr)) return false;
    if (tries <= 0) tries = 1;
    for (int t = 0; t < tries; ++t) {
        std::vector<uint8_t> block =
            intel_nvm::Build(cmd, data, length, direction, queue, path, timeoutSeconds);
        // Input and output lengths are both the full block size, unlike the NvmeMini route, which
        // sizes them by direction.
        const platform::MiniportResult result = device->miniport(
            platform::MiniportRoute::IntelNvm, block.data(), block.size(), block.size());
        // The driver's return code counts too: a refused command is no success.
        if (!result.ok || bytes::le32(&block[intel_nvm::kReturnCodeOffset]) != 0) continue;
        if (direction == kDataIn && length > 0) {
            std::memcpy(data, &block[intel_nvm::kDataOffset], length);
        }
        if (completion) {
            std::memcpy(completion->data(), &block[intel_nvm::kCompletionOffset], 16);
        }
        return true;
    }
    return false;
}

bool JMicronNvmePassThrough(DeviceHandle device, const NvmeCommand& cmd, uint8_t* data,
                            uint32_t length, uint8_t direction, bool admin, uint8_t timeoutSeconds,
                            int tries, NvmeCompletion* completion) {
    if (!device || (!data && length > 0)) return false;
    // Three SCSI phases follow, each with the caller's tries: command block out, data, then
    // response in. A failed phase ends the call without repeating earlier phases.
    std::vector<uint8_t> block = jmicron::CommandBlock(cmd);
    const Cdb12 commandCdb = jmicron::CommandCdb(admin);
    if (!ScsiPassThroughOut(device, commandCdb.data(), 12, block.data(), jmicron::kBlockSize,
                            timeoutSeconds, tries)) {
        return false;
    }
    const Cdb12 dataCdb = jmicron::DataCdb(admin, direction, length);
    if (!dataPhase(device, dataCdb.data(), 12, data, length, direction, timeoutSeconds, tries)) {
        return false;
    }
    std::vector<uint8_t> response(jmicron::kBlockSize, 0);
    const Cdb12 responseCdb = jmicron::ResponseCdb(admin);
    if (!ScsiPassThroughIn(device, responseCdb.data(), 12, response.data(), jmicron::kBlockSize,
                           timeoutSeconds, tries)) {
        return false;
    }
    // The completion is copied from byte 8 before ResponseOk is checked, so a caller also gets it
    // for a command the response marks as failed.
    if (completion) std::memcpy(completion->data(), &response[8], 16);
    return jmicron::ResponseOk(response.data());
}

bool BridgeEaNvmePassThrough(DeviceHandle device, const NvmeCommand& cmd, uint8_t* data,
                             uint32_t length, uint8_t direction, uint8_t queue,
                             uint8_t timeoutSeconds, int tries, NvmeCompletion* completion) {
    if (!device || (!data && length > 0)) return false;
    const auto command = cmd.bytes();
    const Cdb16 commandCdb = bridge_ea::CommandCdb(queue, direction);
    if (!ScsiPassThroughOut(device, commandCdb.data(), 16, command.data(), 64, timeoutSeconds,
                            tries)) {
        return false;
    }
    const Cdb16 dataCdb = bridge_ea::DataCdb(queue, direction, length);
    if (!dataPhase(device, dataCdb.data(), 16, data, length, direction, timeoutSeconds, tries)) {
        return false;
    }
    NvmeCompletion done{};
    const Cdb16 completionCdb = bridge_ea::CompletionCdb(queue, direction);
    if (!ScsiPassThroughIn(device, completionCdb.data(), 16, done.data(), 16, timeoutSeconds,
                           tries)) {
        return false;
    }
    // As on the other bridge, the completion reaches the caller before its status decides the
    // result.
    if (completion) *completion = done;
    return NvmeCompletionOk(done.data());
}

bool RealtekNvmePassThrough(DeviceHandle device, const NvmeCommand& cmd, uint8_t* data,
                            uint32_t length, uint8_t direction, uint8_t queue,
                            uint8_t timeoutSeconds, int tries, NvmeCompletion* completion) {
    if (!device || (!data && length > 0)) return false;
    const auto command = cmd.bytes();
    const Cdb16 commandCdb = realtek::CommandCdb(queue);
    if (!ScsiPassThroughOut(device, commandCdb.data(), 16, command.data(), 64, timeoutSeconds,
                            tries)) {
        return false;
    }
    const Cdb16 dataCdb = realtek::DataCdb(direction, length);
    // No data goes as an empty data-out here.
    const uint8_t phaseDirection = direction == kDataIn ? kDataIn : kDataOut;
    if (!dataPhase(device, dataCdb.data(), 16, data, length, phaseDirection, timeoutSeconds,
                   tries)) {
        return false;
    }
    NvmeCompletion done{};
    const Cdb16 completionCdb = realtek::CompletionCdb(direction, length);
    if (!ScsiPassThroughIn(device, completionCdb.data(), 16, done.data(), 16, timeoutSeconds,
                           tries)) {
        return false;
    }
    if (completion) *completion = done;
    return NvmeCompletionOk(done.data());
}

bool SendDeviceCommand(DriveHandle drive, uint8_t command, int lbaHigh, uint32_t lbaLow,
                       uint8_t* buffer, uint16_t sectorCount, uint8_t direction, uint16_t features,
                       uint8_t device, uint8_t timeoutSeconds, int tries) {
    // ATA-carrying routes get the fields as an ATA register set. Every other route gets an NVMe
    // admin command translated from the same opcode and LBA, with sectorCount times kSectorSize as
    // its data length.
    const CommandRoute& route = RouteFor(drive.commandPath);
    if (route.carriesAta()) {
        AtaCommand cmd;
        cmd.command = command;
        // Only the low 16 bits of lbaHigh survive; 0x12345 becomes 0x2345.
        cmd.lbaHigh = static_cast<uint16_t>(lbaHigh);
        cmd.lbaLow = lbaLow;
        cmd.sectorCount = sectorCount;
        cmd.direction = direction;
        cmd.features = features;
        cmd.device = device;
        return route.sendAta(drive, cmd, buffer, timeoutSeconds, tries);
    }
    const NvmeCommand cmd =
        NvmeAdminFromDeviceCommand(command, static_cast<uint16_t>(lbaHigh), lbaLow, sectorCount);
    return route.sendNvme(drive, cmd, buffer, uint32_t(sectorCount) * kSectorSize, direction,
                          nullptr);
}

bool IdentifyDevice(DriveHandle drive, uint8_t* buffer, uint32_t cns, uint32_t nsid) {
    if (!buffer) return false;
    return RouteFor(drive.commandPath).identify(drive, buffer, cns, nsid);
}

std::optional<std::string> ReadDriveSerial(DriveHandle drive) {
    std::vector<uint8_t> id(kNvmeIdentifySize);
    // CNS 1 is the NVMe controller identify, whose serial is bytes 4 to 23. ATA IDENTIFY data
    // holds the serial in words 10 to 19 (bytes 20 to 39), byte-swapped within each word. The last
    // argument tells TrimAtaString which layout it has.
    if (!IdentifyDevice(drive, id.data(), 1, 0)) return std::nullopt;
    const bool ata = RouteOf(drive).carriesAta();
    return ata ? TrimAtaString(id.data() + 20, 20, true) : TrimAtaString(id.data() + 4, 20, false);
}

bool NvmeGetLogPage(DriveHandle drive, uint8_t* buffer, uint32_t length, uint8_t logId,
                    uint32_t extra, NvmeCompletion* completion) {
    if (!buffer || length == 0) return false;
    return RouteFor(drive.commandPath).getLogPage(drive, buffer, length, logId, extra, completion);
}

bool NvmeFormat(const DriveHandle* drive, uint32_t nsid, uint32_t cdw10,
                NvmeCompletion* completion) {
    if (!drive) return false;
    // The FORMAT NVM command is built here from nsid and cdw10, and the route decides how it
    // travels.
    return RouteFor(drive->commandPath).format(*drive, NvmeFormatCommand(nsid, cdw10), completion);
}
