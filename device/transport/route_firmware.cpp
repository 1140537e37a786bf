/*
 * Downloads a firmware image to a drive and optionally activates it, on four routes. These are ATA
 * DOWNLOAD MICROCODE through SendDeviceCommand, NVMe Firmware Image Download and Commit through
 * the storage stack, the same NVMe commands through a CommandRoute's timed pass-through, and Intel
 * firmware request blocks sent to the RAID driver through the miniport. Each download first reads
 * Identify to confirm the drive accepts firmware. It then cuts the image with inPieces, sending
 * each piece with its byte offset and stopping at the first refusal. Failures become text of at
 * most 259 characters that carries the refused command's error code.
 */
#include "route_firmware.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "command_route.h"
#include "command_status.h"
#include "device/report/text_format.h"
#include "device/report/trace_log.h"
#include "device/wire/firmware_capabilities.h"
#include "device/wire/intel_fw_block.h"
#include "scsi_pass_through.h"

namespace sealcore {

namespace {

constexpr size_t kErrorTextBytes = 260;
constexpr uint8_t kNvmeTimeout = 30;
constexpr char kNotSupported[] = "DownloadScanCode-->Device not support download code.";
constexpr char kSendDownloadError[] = "DownloadScanCode-->Send download cmd error, errcode=%d";

// A failure with the 260-byte error text the families log.
platform::Status fail(int code, std::string text) {
    // Truncates to 259 characters, so the text with a terminator fits in 260 bytes.
    if (text.size() >= kErrorTextBytes) text.resize(kErrorTextBytes - 1);
    return platform::Status::failure(code, std::move(text));
}

// The failure of the command that was refused, its code in the families'
// text and what refused it after that.
platform::Status failWithCode(const platform::Status& refused, const char* format) {
    // The format's %d takes the refused command's error number, Because appends the refusal's own
    // reason, and fail then caps the length.
    const platform::Status why = Because(FormatToString(format, refused.error), refused);
    return fail(why.error, why.message);
}

// The image in pieces of chunk bytes, the last one zero-padded to a multiple
// of unit; the first piece refused stops it.
template <typename Send>
platform::Status inPieces(const uint8_t* image, size_t length, size_t chunk, size_t unit,
                          Send send) {
    // For example, length 1000 with chunk 512 and unit 512 sends offset 0 with 512 bytes, then
    // offset 512 with 488 bytes padded to 512. An empty image sends nothing and succeeds.
    for (size_t offset = 0; offset < length; offset += chunk) {
        const size_t taken = std::min(chunk, length - offset);
        // Rounds the piece up to a whole number of units; the vector starts zeroed, so the padding
        // after the copied bytes is zero.
        std::vector<uint8_t> piece((taken + unit - 1) / unit * unit, 0);
        std::memcpy(piece.data(), image + offset, taken);
        if (platform::Status s = send(piece, offset); !s) return s;
    }
    return platform::Status::success();
}

platform::Status sendThroughStorageStack(const DriveHandle& drive, const NvmeCommand& cmd,
                                         uint8_t* data, uint32_t length) {
    // Sends on queue 0 with one try; a command with a length sends data out, and a zero length
    // sends none, as a commit does.
    return StorageProtocolCommandEx(drive.device, cmd, data, length, length ? kDataOut : kNoData, 0,
                                    kNvmeTimeout, 1);
}

// The RAID driver's return code; 1 when the request does not reach it.
uint32_t raidDriverRequest(const DriveHandle& drive, std::vector<uint8_t>& block) {
    uint8_t port = 0;
    // When the SCSI address cannot be read, the miniport is never called and the code is 1, the
    // same as a failed miniport call.
    if (!GetScsiAddress(drive.device, &port, nullptr, nullptr, nullptr)) return 1;
    const platform::MiniportResult r = drive.device->miniport(
        platform::MiniportRoute::IntelFw, block.data(), block.size(), block.size());
    // The block is both request and answer: the driver writes back into it, and the return code is
    // read from that reply.
    return r.ok ? intel_fw::ReturnCode(block) : 1;
}

// The RAID driver's verdict on an activation, traced as it reads.
platform::Status activateSlot(const DriveHandle& drive, uint8_t slot) {
    std::vector<uint8_t> block = intel_fw::ActivateRequest(slot);
    const uint32_t code = raidDriverRequest(drive, block);
    std::string text;
    bool ok = false;
    // Only codes 0 and 32 succeed, and 32 also asks for a reboot. Every other code fails with EIO
    // and its text, including the 1 that raidDriverRequest gives when the driver is not reached.
    switch (code) {
        case 0:
            text = "NVMeFwActive_ISRT - firmware activate succeeded";
            ok = true;
            break;
        case 32:
            text = "NVMeFwActive_ISRT - firmware activate succeeded. PLEASE REBOOT COMPUTER";
            ok = true;
            break;
        case 1:
        case 16:
            text = "FirmwareUpgrade - firmware activate, error returned.";
            break;
        case 2:
        case 3:
        case 4:
            text = FormatToString(
                "NVMeFwActive_ISRT - firmware activate parameter error. srbControl->ReturnCode "
                "%d.",
                int(code));
            break;
        case 6:
            text = "FirmwareUpgrade - firmware activate, slot number invalid.";
            break;
        case 7:
            text = "FirmwareUpgrade - firmware activate, invalid firmware image.";
            break;
        default:
            text = FormatToString(
                "FirmwareUpgrade - firmware activate, unexpected error. srbControl->ReturnCode "
                "%d.",
                int(code));
    }
    // Both outcomes are traced, success at progress level and failure at error level.
    TraceLog(ok ? kTraceProgress : kTraceError, "%s\n", text.c_str());
    return ok ? platform::Status::success() : fail(EIO, text);
}

}  // namespace

platform::Status DownloadMicrocode(const DriveHandle& drive, const uint8_t* image, size_t length,
                                   bool activate) {
    // IDENTIFY DEVICE, one 512-byte sector in, device register 0xE0, 10 seconds, up to 4 tries.
    std::array<uint8_t, 512> id{};
    if (platform::Status s =
            SendDeviceCommand(drive, 0xEC, 0, 0, id.data(), 1, kDataIn, 0, 0xE0, 10, 4);
        !s) {
        return failWithCode(s, "send identify cmd error, errcode:%d");
    }
    const auto chunkSectors = AtaDownloadChunkSectors(id.data());
    // A chunk size that is absent or zero counts as unsupported, just as the support flag does.
    if (!AtaDownloadSupported(id.data()) || !chunkSectors) {
        return fail(ENOTSUP, "Device does not support download code.");
    }
    // The offset register holds 16 bits of sectors.
    if ((length + 511) / 512 > 0xFFFF) {
        // For example, an image of 0x10000 sectors (32 MiB) fails with EFBIG before any piece is
        // sent.
        return fail(EFBIG, FormatToString("send download code cmd error, errcode:%d", EFBIG));
    }
    // For example, 128 chunk sectors gives 65536-byte pieces; each goes with sector offset
    // offset/512 and a sector count of its padded size/512.
    const size_t chunk = size_t(*chunkSectors) * 512;
    const platform::Status sent =
        inPieces(image, length, chunk, 512, [&](std::vector<uint8_t>& piece, size_t offset) {
            return SendDeviceCommand(drive, kAtaDownloadMicrocode, 0, uint32_t(offset / 512),
                                     piece.data(), uint16_t(piece.size() / 512), kDataOut,
                                     kDownloadWithOffsets, 0xE0, kNvmeTimeout, 1);
        });
    if (!sent) return failWithCode(sent, "send download code cmd error, errcode:%d");
    // Activation is a separate DOWNLOAD MICROCODE with no data and the activate subcommand, sent
    // only on request.
    if (!activate) return platform::Status::success();
    const platform::Status activated =
        SendDeviceCommand(drive, kAtaDownloadMicrocode, 0, 0, nullptr, 0, kNoData,
                          kActivateMicrocode, 0xE0, kNvmeTimeout, 1);
    return activated ? activated : failWithCode(activated, "send active cmd error, errcode:%d");
}

platform::Status DownloadThroughStorageStack(const DriveHandle& drive, const uint8_t* image,
                                             size_t length, bool activate, uint32_t chunkSize) {
    std::vector<uint8_t> id(kNvmeIdentifySize, 0);
    if (platform::Status s = IdentifyDevice(drive, id.data(), 1, 0); !s) {
        // A failed Identify is reported with the not-supported text, followed by its underlying
        // reason.
        const platform::Status why = Because(kNotSupported, s);
        return fail(why.error, why.message);
    }
    const NvmeFirmwareInfo info = NvmeFirmwareInfoOf(id.data());
    if (!info.upgradeSupport) return fail(ENOTSUP, kNotSupported);
    const uint8_t slot = WritableSlot(info);
    const size_t unit = info.payloadAlignment;
    // The chunk defaults to 0x20000 and is rounded up to the drive's payload alignment; for
    // example, chunkSize 5000 with alignment 4096 gives 8192.
    const size_t chunk = ((chunkSize ? chunkSize : 0x20000) + unit - 1) / unit * unit;
    const platform::Status sent =
        inPieces(image, length, chunk, unit, [&](std::vector<uint8_t>& piece, size_t offset) {
            return sendThroughStorageStack(
                drive, FirmwareDownloadCommand(uint32_t(piece.size()), uint32_t(offset)),
                piece.data(), uint32_t(piece.size()));
        });
    if (!sent) return failWithCode(sent, "DownloadScanCode-->Send download cmd error, errcode:%d");
    if (!activate) return platform::Status::success();
    // The commit value is the writable slot with bit 3 set; for example, slot 2 gives 0x0A.
    const platform::Status activated = CommitThroughStorageStack(drive, uint8_t(slot | 1 << 3));
    return activated
               ? activated
               : failWithCode(activated, "DownloadScanCode-->send active cmd error, errcode:%d");
}

platform::Status CommitThroughStorageStack(const DriveHandle& drive, uint8_t commitValue) {
    return sendThroughStorageStack(drive, FirmwareCommitCommand(commitValue), nullptr, 0);
}

platform::Status DownloadThroughPassThrough(const CommandRoute& route, const DriveHandle& drive,
                                            const uint8_t* image, size_t length, bool activate,
                                            uint32_t chunkSize, const PassThroughDownload& form) {
    std::vector<uint8_t> id(kNvmeIdentifySize, 0);
    // The number of tries and the error text for Identify come from form, which differs per
    // pass-through family.
    if (platform::Status s =
            route.sendNvmeTimed(drive, IdentifyControllerCommand(), id.data(), kNvmeIdentifySize,
                                kDataIn, kNvmeTimeout, form.identifyTries, nullptr);
        !s) {
        return failWithCode(s, form.identifyError);
    }
    if (!NvmeFirmwareInfoOf(id.data()).upgradeSupport) return fail(ENOTSUP, kNotSupported);
    const platform::Status sent =
        inPieces(image, length, chunkSize ? chunkSize : form.defaultChunk, 4,
                 [&](std::vector<uint8_t>& piece, size_t offset) {
                     return route.sendNvmeTimed(
                         drive, FirmwareDownloadCommand(uint32_t(piece.size()), uint32_t(offset)),
                         piece.data(), uint32_t(piece.size()), kDataOut, kNvmeTimeout, 4, nullptr);
                 });
    if (!sent) return failWithCode(sent, kSendDownloadError);
    if (!activate) return platform::Status::success();
    const platform::Status activated =
        CommitThroughPassThrough(route, drive, kCommitActivateAtReset);
    return activated
               ? activated
               : failWithCode(activated, "DownloadScanCode-->Send active cmd error, errcode=%d");
}

platform::Status CommitThroughPassThrough(const CommandRoute& route, const DriveHandle& drive,
                                          uint8_t commitValue) {
    // No data and up to 3 tries, shared by activation after download and by direct commits.
    return route.sendNvmeTimed(drive, FirmwareCommitCommand(commitValue), nullptr, 0, kNoData,
                               kNvmeTimeout, 3, nullptr);
}

platform::Status DownloadThroughRaidDriver(const CommandRoute& route, const DriveHandle& drive,
                                           const uint8_t* image, size_t length, bool activate,
                                           uint32_t chunkSize) {
    std::vector<uint8_t> id(kNvmeIdentifySize, 0);
    if (platform::Status s =
            route.sendNvmeTimed(drive, IdentifyControllerCommand(), id.data(), kNvmeIdentifySize,
                                kDataIn, kNvmeTimeout, 4, nullptr);
        !s) {
        return failWithCode(s, "DownloadScanCode-->IdentifyDevice error, errcode=%d");
    }
    if (!NvmeFirmwareInfoOf(id.data()).upgradeSupport) return fail(ENOTSUP, kNotSupported);
    // The firmware information block goes to the RAID driver, and any non-zero code, including 1
    // for an unreached driver, fails with that code in hex.
    std::vector<uint8_t> block = intel_fw::InformationRequest();
    const uint32_t infoCode = raidDriverRequest(drive, block);
    if (infoCode != 0) {
        return fail(EIO, FormatToString("Get Firmware Information Failed: 0x%X", infoCode));
    }
    const intel_fw::Information info = intel_fw::ParseInformation(block);
    const intel_fw::Slot* slot = nullptr;
    // The first slot that is not read-only is taken; slot number 255 also counts as no writable
    // slot.
    for (const auto& s : info.slots) {
        if (!s.readOnly) {
            slot = &s;
            break;
        }
    }
    if (!slot || slot->number == 255) {
        return fail(ENOSPC, "NVDownloadCode_ISRT - No writable Firmware slot");
    }
    // Holds the driver's code for the last piece sent; the status the lambda returns carries only
    // EIO, so the error text reads the code from here.
    uint32_t refused = 0;
    const platform::Status sent = inPieces(
        image, length, chunkSize ? chunkSize : 0x4000, 4,
        [&](std::vector<uint8_t>& piece, size_t offset) {
            // Each request block carries the piece, its byte offset and the whole image's length.
            std::vector<uint8_t> b =
                intel_fw::DownloadRequest(piece.data(), uint32_t(piece.size()), offset, length);
            refused = raidDriverRequest(drive, b);
            return refused == 0 ? platform::Status::success() : platform::Status::failure(EIO);
        });
    if (!sent) return fail(EIO, FormatToString(kSendDownloadError, int(refused)));
    // Activation targets the slot the download just used, with the driver's verdict from
    // activateSlot.
    return activate ? activateSlot(drive, slot->number) : platform::Status::success();
}

platform::Status ActivateThroughRaidDriver(const DriveHandle& drive, uint8_t commitValue) {
    // The slot is taken from the commit value with CommitSlot, then judged by the same driver
    // verdicts as after a download.
    return activateSlot(drive, CommitSlot(commitValue));
}

}  // namespace sealcore
