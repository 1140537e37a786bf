/*
 * Turns the raw results of SCSI, NVMe and miniport requests into a platform::Status that says who
 * refused a command. When the system failed the request, the Status keeps that errno with its
 * generic-category text and number. When the device answered, it becomes EIO with the device's own
 * words: sense key/ASC/ASCQ, SCSI status, NVMe SCT/SC or a driver return code. Each text begins
 * with the command kind, its opcode in hex and the device name, all built by one helper. NotSent,
 * CheckSendable and NotOnThisRoute mark commands that were never sent, and Because puts the step
 * under way in front of the failure's text.
 */
#include "command_status.h"

#include <cerrno>
#include <system_error>

#include "device/report/text_format.h"

namespace sealcore {

namespace {

// Gives the common prefix of every failure text, e.g. kind "NVMe" and opcode 6 give "NVMe 0x06 on
// " followed by the device's name.
std::string command(const char* kind, const platform::StorageDevice& device, uint8_t opcode) {
    return FormatToString("%s 0x%02X on %s", kind, opcode, device.name().c_str());
}

// The Status carries error itself as its errno value, and its text holds both the system's message
// and the number: "what: <message> (errno 5)".
platform::Status systemFailure(std::string what, int error) {
    return platform::Status::failure(error, what + ": " + std::generic_category().message(error) +
                                                " (errno " + std::to_string(error) + ")");
}

// SCT/SC of an NVMe status field (the completion's dword 3 from bit 17).
std::string nvmeStatusText(uint32_t field) {
    // SCT is the three bits above the 8-bit SC, so a field of 0x0102 prints "status 1/02".
    return FormatToString("status %X/%02X", (field >> 8) & 0x7, field & 0xFF);
}

// Bytes 12-15 of the completion entry are dword 3, read little-endian. Shifting by 17 drops the
// command identifier (bits 0-15) and the phase tag (bit 16), leaving SC in the low 8 bits and SCT
// in the next 3.
uint32_t statusField(const uint8_t* completion) {
    const uint32_t dword3 = uint32_t(completion[12]) | uint32_t(completion[13]) << 8 |
                            uint32_t(completion[14]) << 16 | uint32_t(completion[15]) << 24;
    return dword3 >> 17;
}

}  // namespace

platform::Status ScsiCommandStatus(const platform::StorageDevice& device, const uint8_t* cdb,
                                   const platform::ScsiResult& result) {
    if (result.ok) return platform::Status::success();
    // With no CDB the opcode prints as 0x00.
    const std::string what = command("SCSI", device, cdb ? cdb[0] : 0);
    // A system error wins over sense data, and sense data wins over the bare SCSI status, so the
    // text names the first party that refused.
    if (result.systemError != 0) return systemFailure(what, result.systemError);
    if (!result.sense.empty()) {
        return platform::Status::failure(
            EIO, what + FormatToString(": sense %02X/%02X/%02X", result.senseKey, result.asc,
                                       result.ascq));
    }
    return platform::Status::failure(EIO, what + FormatToString(": status 0x%02X", result.status));
}

platform::Status NvmeCommandStatus(const platform::StorageDevice& device, uint8_t opcode,
                                   const platform::NvmeResult& result) {
    if (result.ok) return platform::Status::success();
    const std::string what = command("NVMe", device, opcode);
    // Without a system error the controller answered, so the status field of the returned
    // completion explains the failure.
    if (result.systemError != 0) return systemFailure(what, result.systemError);
    return platform::Status::failure(
        EIO, what + ": " + nvmeStatusText(statusField(result.completion.data())));
}

// The caller has already found the completion to be a failure; this never answers success.
platform::Status CompletionFailure(const platform::StorageDevice& device, uint8_t opcode,
                                   const uint8_t* completion) {
    return platform::Status::failure(
        EIO, command("NVMe", device, opcode) + ": " + nvmeStatusText(statusField(completion)));
}

platform::Status MiniportStatus(const platform::StorageDevice& device, uint8_t opcode,
                                const platform::MiniportResult& result, uint32_t returnCode) {
    const std::string what = command("NVMe", device, opcode);
    // A failed request with no errno is still reported as a system failure with EIO. Only a
    // request that went through is judged by the driver's return code, where any nonzero code is
    // EIO.
    if (!result.ok) return systemFailure(what, result.systemError != 0 ? result.systemError : EIO);
    if (returnCode != 0) {
        return platform::Status::failure(
            EIO, what + FormatToString(": driver return code 0x%X", returnCode));
    }
    return platform::Status::success();
}

platform::Status NotSent(const std::string& why) {
    return platform::Status::failure(EINVAL, "not sent: " + why);
}

platform::Status CheckSendable(const platform::StorageDevice* device, const void* data,
                               uint32_t length) {
    // Zero length with a null buffer is sendable: a command without a data phase needs no buffer.
    if (!device) return NotSent("no open drive");
    if (!data && length > 0) return NotSent("no buffer for the data");
    return platform::Status::success();
}

platform::Status NotOnThisRoute(const char* what) {
    return platform::Status::failure(ENOTSUP, std::string(what) + ": not on this command path");
}

// Success passes through untouched; an empty message becomes just what, otherwise "what: message".
platform::Status Because(const std::string& what, platform::Status status) {
    if (status.ok()) return status;
    status.message = status.message.empty() ? what : what + ": " + status.message;
    return status;
}

}  // namespace sealcore
