// Why a command failed, in the words of whoever refused it, as the Status the
// route functions answer: the errno value of a request the kernel did not
// carry (its text beside it), else EIO with the device's own answer in the
// text (SCSI sense or status, NVMe status, the miniport driver's return
// code). The text names the command and the device, so one line in a log
// tells which command to which drive got which answer.
#pragma once

#include <cstdint>
#include <string>

#include "platform/storage.h"

namespace sealcore {

// A failed SCSI command; success when the result is good.
platform::Status ScsiCommandStatus(const platform::StorageDevice& device, const uint8_t* cdb,
                                   const platform::ScsiResult& result);
// A failed NVMe admin command through the storage stack; success when it is good.
platform::Status NvmeCommandStatus(const platform::StorageDevice& device, uint8_t opcode,
                                   const platform::NvmeResult& result);
// A command whose 16-byte NVMe completion entry says it failed: its status field.
platform::Status CompletionFailure(const platform::StorageDevice& device, uint8_t opcode,
                                   const uint8_t* completion);
// A miniport request: the request itself, then the driver's return code.
platform::Status MiniportStatus(const platform::StorageDevice& device, uint8_t opcode,
                                const platform::MiniportResult& result, uint32_t returnCode);

// A command that was not sent: no device, no buffer for a data phase.
platform::Status NotSent(const std::string& why);
// Whether a command has what it needs to be sent: a device, and a buffer when
// it has a data phase of length bytes; NotSent naming the missing one if not.
platform::Status CheckSendable(const platform::StorageDevice* device, const void* data,
                               uint32_t length);
// A command the route has no way to send (ENOTSUP).
platform::Status NotOnThisRoute(const char* what);

// The failure with what was being done in front of its text ("what: text").
platform::Status Because(const std::string& what, platform::Status status);

}  // namespace sealcore
