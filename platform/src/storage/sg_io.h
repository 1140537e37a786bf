// SCSI commands through the Linux SG_IO request: building the request and
// reading its outcome. The ioctl is injected; tries and buffering are the
// storage service's (sendScsiWithRules).
#pragma once

#include <scsi/sg.h>

#include <cstddef>
#include <cstdint>

#include "platform/status.h"
#include "platform/storage.h"
#include "process/linux_env.h"

namespace platform::sg_io {

constexpr size_t kSenseLength = 32;

// Checks the request and fills hdr; sense must hold kSenseLength bytes and
// buffer is where the data phase goes (the caller's or a bounce buffer).
Status build(const ScsiRequest& request, void* buffer, sg_io_hdr_t& hdr, uint8_t* sense);

// The outcome of one SG_IO call (ioctlResult and the errno it left).
ScsiResult interpret(const sg_io_hdr_t& hdr, int ioctlResult, int ioctlErrno);

// Sense key, ASC and ASCQ of fixed (0x70/0x71) or descriptor (0x72/0x73) sense data.
void parseSense(const uint8_t* sense, size_t length, uint8_t& key, uint8_t& asc, uint8_t& ascq);

// One try of the request, its data phase in request.data.
ScsiResult sendOnce(int fd, const ScsiRequest& request, const linux_env::IoctlFn& ioctl);

}  // namespace platform::sg_io
