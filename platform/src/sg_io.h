// SCSI commands through the Linux SG_IO request: building the request,
// reading its outcome, and the try loop. The ioctl is injected.
#pragma once

#include <scsi/sg.h>

#include <cstddef>
#include <cstdint>

#include "linux_env.h"
#include "platform/status.h"
#include "platform/storage.h"

namespace platform::sg_io {

constexpr size_t kSenseLength = 32;
// Up to this length a data-in transfer goes through a buffer of ours and
// reaches the caller only when the command succeeded.
constexpr size_t kBouncedLength = 65536;

// Checks the request and fills hdr; sense must hold kSenseLength bytes and
// buffer is where the data phase goes (the caller's or a bounce buffer).
Status build(const ScsiRequest& request, void* buffer, sg_io_hdr_t& hdr, uint8_t* sense);

// The outcome of one SG_IO call (ioctlResult and the errno it left).
ScsiResult interpret(const sg_io_hdr_t& hdr, int ioctlResult, int ioctlErrno);

// Sense key, ASC and ASCQ of fixed (0x70/0x71) or descriptor (0x72/0x73) sense data.
void parseSense(const uint8_t* sense, size_t length, uint8_t& key, uint8_t& asc, uint8_t& ascq);

// Sends the request, repeating a failed try at once up to request.tries times.
ScsiResult send(int fd, const ScsiRequest& request, const linux_env::IoctlFn& ioctl);

}  // namespace platform::sg_io
