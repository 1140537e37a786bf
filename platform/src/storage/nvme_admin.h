// NVMe admin commands through the Linux NVME_IOCTL_ADMIN_CMD request.
#pragma once

#include <linux/nvme_ioctl.h>
#include <sys/ioctl.h>

#include "platform/status.h"
#include "platform/storage.h"
#include "process/linux_env.h"

namespace platform::nvme_admin {

// Fills cmd from the 64-byte submission entry and the data phase.
Status build(const NvmeRequest& request, nvme_admin_cmd& cmd);

// The completion entry from the ioctl's outcome: dword 0 from the command's
// result, the status field (ioctl's positive return) in dword 3 bits 17-31.
NvmeResult interpret(const nvme_admin_cmd& cmd, int ioctlResult, int ioctlErrno);

NvmeResult send(int fd, const NvmeRequest& request, const linux_env::IoctlFn& ioctl);

}  // namespace platform::nvme_admin
