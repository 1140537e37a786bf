/*
 * Sends single ATA and NVMe admin commands over each transport a drive can sit behind, and answers
 * a Status saying why one failed. ATA travels as a SAT CDB through SCSI pass-through, either built
 * from an AtaCommand or converted from an ATA pass-through request. NVMe goes through the storage
 * stack's NVMe request, a miniport block (nvme_mini, intel_nvm), or the three SCSI phases of a USB
 * bridge (jmicron, bridge_ea, realtek). Before sending, most senders check that there is a device
 * and a buffer for any data, and many copy data through a scratch buffer of their own. The entry
 * points at the end look up the handle's CommandRoute once and leave the choice of transport to
 * it.
 */
#include "drive_commands.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "bytes/order.h"
#include "command_route.h"
#include "command_status.h"
#include "device/report/text_format.h"
#include "device/wire/ata_commands.h"
#include "device_sleep.h"

namespace sealcore {

namespace {

using namespace std::chrono_literals;

// Any value other than kDataOut and kDataIn, kNoData included, means no data phase.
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

// Rounds up to whole 4096-byte pages: 1 gives 4096, 4096 stays 4096, 4097 gives 8192, and 0 stays
// 0.
uint32_t roundUp4096(uint32_t length) {
    return (length + 4095) / 4096 * 4096;
}

// The data phase of the bridge protocols: in, out, or an empty data-in.
platform::Status dataPhase(DeviceHandle device, const uint8_t* cdb, uint8_t cdbLength,
                           uint8_t* data, uint32_t length, uint8_t direction, uint8_t timeout,
                           int tries) {
    // Any other direction still sends the data CDB, as a zero-byte data-in, so the bridge sees all
    // three phases.
    if (direction == kDataOut) {
        return ScsiPassThroughOut(device, cdb, cdbLength, data, length, timeout, tries);
    }
    if (direction == kDataIn) {
        return ScsiPassThroughIn(device, cdb, cdbLength, data, length, timeout, tries);
    }
    return ScsiPassThroughIn(device, cdb, cdbLength, nullptr, 0, timeout, tries);
}

// The three phases of a USB bridge's NVMe command (command block out, data,
// completion in): the first that fails says why.
struct BridgePhases {
    // All three phases share this time-out and number of tries, and each phase is retried on its
    // own.
    DeviceHandle device;
    uint8_t timeoutSeconds;
    int tries;

    // Each phase prefixes its failure with its name, e.g. "data phase: SCSI 0x.. on ...", so the
    // log shows which of the three CDBs was refused.
    platform::Status command(const uint8_t* cdb, uint8_t cdbLength, const uint8_t* block,
                             uint32_t length) const {
        return Because("command block", ScsiPassThroughOut(device, cdb, cdbLength, block, length,
                                                           timeoutSeconds, tries));
    }
    platform::Status data(const uint8_t* cdb, uint8_t cdbLength, uint8_t* data, uint32_t length,
                          uint8_t direction) const {
        return Because("data phase", dataPhase(device, cdb, cdbLength, data, length, direction,
                                               timeoutSeconds, tries));
    }
    platform::Status response(const uint8_t* cdb, uint8_t cdbLength, uint8_t* reply,
                              uint32_t length) const {
        return Because("completion", ScsiPassThroughIn(device, cdb, cdbLength, reply, length,
                                                       timeoutSeconds, tries));
    }
};

}  // namespace

// The CDB carries the whole command. A sectorCount of 0 sends no data; otherwise the length is
// sectorCount × kSectorSize, e.g. 8 sectors give 8 × kSectorSize bytes. Any direction other than
// kDataIn goes as data-out. No sendability check is made here.
platform::Status AtaCommandSat(DeviceHandle device, const AtaCommand& cmd, uint8_t* buffer,
                               uint32_t timeoutSeconds, int tries) {
    const Cdb16 cdb = BuildSatCdb(cmd);
    if (cmd.sectorCount == 0) {
        return ScsiPassThroughIn(device, cdb.data(), 16, nullptr, 0, timeoutSeconds, tries);
    }
    const uint32_t length = uint32_t(cmd.sectorCount) * kSectorSize;
    if (cmd.direction == kDataIn) {
        return ScsiPassThroughIn(device, cdb.data(), 16, buffer, length, timeoutSeconds, tries);
    }
    return ScsiPassThroughOut(device, cdb.data(), 16, buffer, length, timeoutSeconds, tries);
}

// Sends one ATA pass-through request, as a SAT CDB with the request's own time-out and a single
// try. It tells apart a command that was done, one the drive refused (DeviceError with its ATA
// status), and one that was not carried at all (why holds the system's failure).
AtaDirectResult SendAtaDirect(DeviceHandle device, const AtaPassThroughRequest& request,
                              uint8_t* buffer) {
    AtaDirectResult outcome;
    outcome.why = CheckSendable(device, buffer, request.dataTransferLength);
    // When the check fails, nothing is sent, and kind keeps its default.
    if (!outcome.why) return outcome;
    // Data-out is tested first, so flags with both bits set count as data-out.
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
    outcome.why = ScsiCommandStatus(*device, cdb.data(), result);
    // A system error means the drive never answered: there is no ATA status to read, and kind
    // keeps its default.
    if (result.systemError != 0) return outcome;
    // The device answered: the ATA status it returned decides. Some
    // translators always return the registers as "recovered" sense.
    if (auto status = AtaStatusFromSense(result.sense.data(), result.sense.size())) {
        outcome.status = *status;
        const bool error = AtaStatusIsError(*status);
        // Recovered-error sense (key 1) with a non-error ATA status counts as success. An error
        // status becomes DeviceError with EIO naming the command byte and the status. A non-error
        // status under any other sense key keeps the SCSI failure set above.
        if (!error && result.senseKey == 0x01) {
            outcome.kind = AtaDirectResult::Done;
            outcome.why = platform::Status::success();
        } else if (error) {
            outcome.kind = AtaDirectResult::DeviceError;
            outcome.why = platform::Status::failure(
                EIO,
                FormatToString("ATA command 0x%02X on %s: status 0x%02X",
                               request.currentTaskFile.command, device->name().c_str(), *status));
        }
    } else if (result.senseKey == 0x0B) {  // ABORTED COMMAND without the registers
        // ABORTED COMMAND still counts as the drive refusing the command; why keeps the SCSI sense
        // text.
        outcome.kind = AtaDirectResult::DeviceError;
    }
    return outcome;
}

platform::Status AtaCommandDirect(DeviceHandle device, const AtaCommand& cmd, uint8_t* buffer) {
    // Only the Status is kept; the kind and ATA status from SendAtaDirect are dropped.
    return SendAtaDirect(device, BuildAtaPassThrough(cmd), buffer).why;
}

platform::Status StorageProtocolCommand(DeviceHandle device, const NvmeCommand& cmd, uint8_t* data,
                                        uint32_t length, uint8_t direction) {
    if (platform::Status s = CheckSendable(device, data, length); !s) return s;
    // The scratch buffer is at least 4096 bytes and zero-filled. Data-out sends the whole buffer
    // (512 bytes of data go as 4096), while other directions pass length itself.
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
    // Up to three tries, but only system errors are retried, with 1 s between tries and no pause
    // after the last; three failures mean two pauses. A status from the controller is final.
    platform::Status last;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const platform::NvmeResult result = device->nvme(req);
        if (result.systemError == 0) {
            // The controller answered: its status decides, without a retry.
            if (!result.ok) return NvmeCommandStatus(*device, cmd.opcode, result);
            // Only the caller's length is copied back out of the larger scratch buffer.
            if (direction == kDataIn && length > 0) std::memcpy(data, buffer.data(), length);
            return platform::Status::success();
        }
        last = NvmeCommandStatus(*device, cmd.opcode, result);
        if (attempt < 2) DeviceSleep(1000ms);
    }
    return last;
}

// Unlike StorageProtocolCommand, every failure is retried, with no pause, tries times (at least
// once), and the caller's time-out is used. The buffer is length rounded up to 4096 in both
// directions, and length 0 gives an empty buffer with a null data pointer.
platform::Status StorageProtocolCommandEx(DeviceHandle device, const NvmeCommand& cmd,
                                          uint8_t* data, uint32_t length, uint8_t direction,
                                          uint32_t queue, uint32_t timeoutSeconds, int tries) {
    if (platform::Status s = CheckSendable(device, data, length); !s) return s;
    // Only admin commands have a route here.
    if (queue != 0) return NotOnThisRoute("an I/O queue command");
    std::vector<uint8_t> buffer(roundUp4096(length), 0);
    if (direction == kDataOut && length > 0) std::memcpy(buffer.data(), data, length);
    platform::NvmeRequest req;
    req.command = cmd.bytes();
    req.direction = toPlatform(length == 0 ? uint8_t(kNoData) : direction);
    req.data = buffer.empty() ? nullptr : buffer.data();
    req.length = static_cast<uint32_t>(buffer.size());
    req.timeoutSeconds = timeoutSeconds;
    if (tries <= 0) tries = 1;
    platform::Status last;
    for (int t = 0; t < tries; ++t) {
        const platform::NvmeResult result = device->nvme(req);
        if (result.ok) {
            if (direction == kDataIn && length > 0) std::memcpy(data, buffer.data(), length);
            return platform::Status::success();
        }
        last = NvmeCommandStatus(*device, cmd.opcode, result);
    }
    return last;
}

// dataType 1 is IDENTIFY built from requestValue and subValue, 2 is log page requestValue read at
// offset subValue, and any other value is not sent. It makes one try with a 10 s time-out, and the
// data goes to a scratch buffer copied out only on success, so the caller's buffer is left
// untouched when the command fails.
platform::Status StorageQueryProtocolData(DeviceHandle device, uint32_t dataType,
                                          uint32_t requestValue, uint32_t subValue, uint8_t* buffer,
                                          uint32_t length) {
    if (!device) return NotSent("no open drive");
    if (!buffer || length == 0) return NotSent("no buffer for the data");
    NvmeCommand cmd;
    if (dataType == 1) {
        cmd = NvmeIdentifyCommand(requestValue, subValue);
    } else if (dataType == 2) {
        cmd = NvmeGetLogPageCommand(static_cast<uint8_t>(requestValue), length, 0, false);
        cmd.cdw12 = subValue;  // log page offset, low dword
    } else {
        return NotSent("no such query");
    }
    std::vector<uint8_t> data(length, 0);
    platform::NvmeRequest req;
    req.command = cmd.bytes();
    req.direction = platform::Direction::FromDevice;
    req.data = data.data();
    req.length = length;
    req.timeoutSeconds = 10;
    const platform::NvmeResult result = device->nvme(req);
    if (!result.ok) return NvmeCommandStatus(*device, cmd.opcode, result);
    std::memcpy(buffer, data.data(), length);
    return platform::Status::success();
}

platform::Status NvmeMiniportPassThrough(DeviceHandle device, const NvmeCommand& cmd, uint8_t* data,
                                         uint32_t length, uint8_t direction, uint32_t queue,
                                         uint32_t timeoutSeconds, int tries,
                                         NvmeCompletion* completion) {
    if (platform::Status s = CheckSendable(device, data, length); !s) return s;
    // A zero-length command needs no direction.
    if (length > 0 && direction != kDataOut && direction != kDataIn) {
        return NotSent("a data phase without a direction");
    }
    // The in and out sizes of the request come from the direction and length, not from the size of
    // the built block.
    const size_t in = nvme_mini::InLength(direction, length);
    const size_t out = nvme_mini::OutLength(direction, length);
    if (tries <= 0) tries = 1;
    platform::Status last;
    for (int t = 0; t < tries; ++t) {
        // The block is rebuilt on each try because the driver writes its answer into it.
        std::vector<uint8_t> block =
            nvme_mini::Build(cmd, data, length, direction, queue, timeoutSeconds);
        const platform::MiniportResult result =
            device->miniport(platform::MiniportRoute::NvmeMini, block.data(), in, out);
        // The return code is read from the block only when the request went through; otherwise 0
        // is passed and MiniportStatus reports the system error. A try succeeds only when both are
        // good, and failed tries repeat with no pause.
        last = MiniportStatus(*device, cmd.opcode, result,
                              result.ok ? bytes::le32(&block[nvme_mini::kReturnCodeOffset]) : 0);
        if (!last) continue;
        if (direction == kDataIn && length > 0) {
            // On success the data and the 16-byte completion are copied out of the block at fixed
            // offsets.
            std::memcpy(data, &block[nvme_mini::kDataOffset], length);
        }
        if (completion) {
            std::memcpy(completion->data(), &block[nvme_mini::kCompletionOffset], 16);
        }
        return last;
    }
    return last;
}

// Same try loop as NvmeMiniportPassThrough, but the block addresses the drive by the path from its
// SCSI address, and the whole block goes both in and out. When the address cannot be read, nothing
// is sent, and the failure is prefixed with "the RAID driver's port".
platform::Status IntelNvmPassThrough(DeviceHandle device, const NvmeCommand& cmd, uint8_t* data,
                                     uint32_t length, uint8_t direction, uint32_t queue,
                                     uint32_t timeoutSeconds, int tries,
                                     NvmeCompletion* completion) {
    if (platform::Status s = CheckSendable(device, data, length); !s) return s;
    uint8_t port = 0;
    uint8_t path = 0;
    if (platform::Status s = GetScsiAddress(device, &port, &path, nullptr, nullptr); !s) {
        return Because("the RAID driver's port", std::move(s));
    }
    if (tries <= 0) tries = 1;
    platform::Status last;
    for (int t = 0; t < tries; ++t) {
        std::vector<uint8_t> block =
            intel_nvm::Build(cmd, data, length, direction, queue, path, timeoutSeconds);
        const platform::MiniportResult result = device->miniport(
            platform::MiniportRoute::IntelNvm, block.data(), block.size(), block.size());
        // The driver's return code counts too: a refused command is no success.
        last = MiniportStatus(*device, cmd.opcode, result,
                              result.ok ? bytes::le32(&block[intel_nvm::kReturnCodeOffset]) : 0);
        if (!last) continue;
        if (direction == kDataIn && length > 0) {
            std::memcpy(data, &block[intel_nvm::kDataOffset], length);
        }
        if (completion) {
            std::memcpy(completion->data(), &block[intel_nvm::kCompletionOffset], 16);
        }
        return last;
    }
    return last;
}

platform::Status JMicronNvmePassThrough(DeviceHandle device, const NvmeCommand& cmd, uint8_t* data,
                                        uint32_t length, uint8_t direction, bool admin,
                                        uint8_t timeoutSeconds, int tries,
                                        NvmeCompletion* completion) {
    if (platform::Status s = CheckSendable(device, data, length); !s) return s;
    const BridgePhases phases{device, timeoutSeconds, tries};
    // The command block goes out first, then the data phase, then the response block is read in.
    // The first phase that fails ends the command, and nothing after it is sent.
    std::vector<uint8_t> block = jmicron::CommandBlock(cmd);
    const Cdb12 commandCdb = jmicron::CommandCdb(admin);
    if (platform::Status s =
            phases.command(commandCdb.data(), 12, block.data(), jmicron::kBlockSize);
        !s) {
        return s;
    }
    const Cdb12 dataCdb = jmicron::DataCdb(admin, direction, length);
    if (platform::Status s = phases.data(dataCdb.data(), 12, data, length, direction); !s) {
        return s;
    }
    std::vector<uint8_t> response(jmicron::kBlockSize, 0);
    const Cdb12 responseCdb = jmicron::ResponseCdb(admin);
    if (platform::Status s =
            phases.response(responseCdb.data(), 12, response.data(), jmicron::kBlockSize);
        !s) {
        return s;
    }
    // The completion is bytes 8-23 of the response block, and it is copied out even when the
    // command failed.
    if (completion) std::memcpy(completion->data(), &response[8], 16);
    if (jmicron::ResponseOk(response.data())) return platform::Status::success();
    // A response that ResponseOk rejects is told apart: without "NVME" at its start it is not a
    // bridge answer at all; with it, the completion's status field explains the failure.
    if (std::memcmp(response.data(), "NVME", 4) != 0) {
        return platform::Status::failure(
            EIO, FormatToString("NVMe 0x%02X on %s: the bridge's response block has no magic",
                                cmd.opcode, device->name().c_str()));
    }
    return CompletionFailure(*device, cmd.opcode, &response[8]);
}

platform::Status BridgeEaNvmePassThrough(DeviceHandle device, const NvmeCommand& cmd, uint8_t* data,
                                         uint32_t length, uint8_t direction, uint8_t queue,
                                         uint8_t timeoutSeconds, int tries,
                                         NvmeCompletion* completion) {
    if (platform::Status s = CheckSendable(device, data, length); !s) return s;
    const BridgePhases phases{device, timeoutSeconds, tries};
    // The 64-byte command goes out as it is, queue and direction go into every CDB, and the
    // 16-byte completion is read in directly. Success rests on the completion alone.
    const auto command = cmd.bytes();
    const Cdb16 commandCdb = bridge_ea::CommandCdb(queue, direction);
    if (platform::Status s = phases.command(commandCdb.data(), 16, command.data(), 64); !s) {
        return s;
    }
    const Cdb16 dataCdb = bridge_ea::DataCdb(queue, direction, length);
    if (platform::Status s = phases.data(dataCdb.data(), 16, data, length, direction); !s) {
        return s;
    }
    NvmeCompletion done{};
    const Cdb16 completionCdb = bridge_ea::CompletionCdb(queue, direction);
    if (platform::Status s = phases.response(completionCdb.data(), 16, done.data(), 16); !s) {
        return s;
    }
    if (completion) *completion = done;
    if (NvmeCompletionOk(done.data())) return platform::Status::success();
    return CompletionFailure(*device, cmd.opcode, done.data());
}

platform::Status RealtekNvmePassThrough(DeviceHandle device, const NvmeCommand& cmd, uint8_t* data,
                                        uint32_t length, uint8_t direction, uint8_t queue,
                                        uint8_t timeoutSeconds, int tries,
                                        NvmeCompletion* completion) {
    if (platform::Status s = CheckSendable(device, data, length); !s) return s;
    const BridgePhases phases{device, timeoutSeconds, tries};
    // Same three phases as the other bridges, with a 64-byte command. The data and completion CDBs
    // take the direction and length, while the command CDB takes only the queue.
    const auto command = cmd.bytes();
    const Cdb16 commandCdb = realtek::CommandCdb(queue);
    if (platform::Status s = phases.command(commandCdb.data(), 16, command.data(), 64); !s) {
        return s;
    }
    const Cdb16 dataCdb = realtek::DataCdb(direction, length);
    // No data goes as an empty data-out here.
    const uint8_t phaseDirection = direction == kDataIn ? kDataIn : kDataOut;
    if (platform::Status s = phases.data(dataCdb.data(), 16, data, length, phaseDirection); !s) {
        return s;
    }
    NvmeCompletion done{};
    const Cdb16 completionCdb = realtek::CompletionCdb(direction, length);
    if (platform::Status s = phases.response(completionCdb.data(), 16, done.data(), 16); !s) {
        return s;
    }
    if (completion) *completion = done;
    if (NvmeCompletionOk(done.data())) return platform::Status::success();
    return CompletionFailure(*device, cmd.opcode, done.data());
}

platform::Status SendDeviceCommand(DriveHandle drive, uint8_t command, int lbaHigh, uint32_t lbaLow,
                                   uint8_t* buffer, uint16_t sectorCount, uint8_t direction,
                                   uint16_t features, uint8_t device, uint8_t timeoutSeconds,
                                   int tries) {
    // Raw register values from the caller are sent as the route needs them. An ATA route gets an
    // AtaCommand with the caller's time-out and tries, and lbaHigh keeps only its low 16 bits.
    const CommandRoute& route = RouteFor(drive.commandPath);
    if (route.carriesAta()) {
        AtaCommand cmd;
        cmd.command = command;
        cmd.lbaHigh = static_cast<uint16_t>(lbaHigh);
        cmd.lbaLow = lbaLow;
        cmd.sectorCount = sectorCount;
        cmd.direction = direction;
        cmd.features = features;
        cmd.device = device;
        return route.sendAta(drive, cmd, buffer, timeoutSeconds, tries);
    }
    // On any other route the registers become an NVMe admin command sent with the route's own
    // timing: the caller's timeoutSeconds and tries go unused, and the data length is sectorCount
    // × kSectorSize.
    const NvmeCommand cmd =
        NvmeAdminFromDeviceCommand(command, static_cast<uint16_t>(lbaHigh), lbaLow, sectorCount);
    return route.sendNvme(drive, cmd, buffer, uint32_t(sectorCount) * kSectorSize, direction,
                          nullptr);
}

platform::Status IdentifyDevice(DriveHandle drive, uint8_t* buffer, uint32_t cns, uint32_t nsid) {
    // A null buffer is refused before the route is asked; the route picks the transport and the
    // command.
    if (!buffer) return NotSent("no buffer for IDENTIFY");
    return RouteFor(drive.commandPath).identify(drive, buffer, cns, nsid);
}

platform::Result<std::string> ReadDriveSerial(DriveHandle drive) {
    // Reads IDENTIFY with cns 1 and nsid 0 into a buffer of kNvmeIdentifySize bytes. On an ATA
    // route the serial is the 20 bytes at offset 20 (words 10-19); on the others it is the 20
    // bytes at offset 4, and TrimAtaString's last argument differs between the two.
    std::vector<uint8_t> id(kNvmeIdentifySize);
    if (platform::Status s = IdentifyDevice(drive, id.data(), 1, 0); !s) {
        return platform::Result<std::string>::failure(std::move(s));
    }
    const bool ata = RouteOf(drive).carriesAta();
    return platform::Result<std::string>::of(ata ? TrimAtaString(id.data() + 20, 20, true)
                                                 : TrimAtaString(id.data() + 4, 20, false));
}

platform::Status NvmeGetLogPage(DriveHandle drive, uint8_t* buffer, uint32_t length, uint8_t logId,
                                uint32_t extra, NvmeCompletion* completion) {
    // Zero length is refused here just like a null buffer, before the route is asked.
    if (!buffer || length == 0) return NotSent("no buffer for the log page");
    return RouteFor(drive.commandPath).getLogPage(drive, buffer, length, logId, extra, completion);
}

platform::Status NvmeFormat(const DriveHandle* drive, uint32_t nsid, uint32_t cdw10,
                            NvmeCompletion* completion) {
    // A null handle is refused; otherwise FORMAT NVM is built from nsid and cdw10 and the route
    // sends it, so a route without format answers ENOTSUP.
    if (!drive) return NotSent("no drive to format");
    return RouteFor(drive->commandPath).format(*drive, NvmeFormatCommand(nsid, cdw10), completion);
}

}  // namespace sealcore
