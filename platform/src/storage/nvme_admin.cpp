/*
 * Copies a 64-byte NVMe submission entry into the kernel's admin command, runs it through the
 * injected ioctl, and packs the outcome into completion dwords 0 and 3.
 */
#include "nvme_admin.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "bytes/order.h"

namespace platform::nvme_admin {
namespace {

using bytes::le32;
using bytes::putLe32;

}  // namespace

Status build(const NvmeRequest& request, nvme_admin_cmd& cmd) {
    if (request.length > 0 && (!request.data || request.direction == Direction::None))
        return Status::failure(EINVAL, "data without a buffer or a direction");
    const uint8_t* c = request.command.data();
    std::memset(&cmd, 0, sizeof cmd);
    cmd.opcode = c[0];
    cmd.flags = c[1];
    // Dwords are read little-endian: nsid at byte 4, cdw2 and cdw3 at 8 and 12, cdw10 to cdw15
    // from byte 40. Bytes 16 to 39 are not copied; the data address comes from request.data
    // instead.
    cmd.nsid = le32(c + 4);
    cmd.cdw2 = le32(c + 8);
    cmd.cdw3 = le32(c + 12);
    cmd.cdw10 = le32(c + 40);
    cmd.cdw11 = le32(c + 44);
    cmd.cdw12 = le32(c + 48);
    cmd.cdw13 = le32(c + 52);
    cmd.cdw14 = le32(c + 56);
    cmd.cdw15 = le32(c + 60);
    if (request.length > 0) {
        cmd.addr = reinterpret_cast<uintptr_t>(request.data);
        cmd.data_len = request.length;
    }
    // Seconds become milliseconds, clamped at UINT_MAX: 30 gives 30000, and 0 stays 0.
    cmd.timeout_ms =
        request.timeoutSeconds > UINT_MAX / 1000 ? UINT_MAX : request.timeoutSeconds * 1000;
    return Status::success();
}

NvmeResult interpret(const nvme_admin_cmd& cmd, int ioctlResult, int ioctlErrno) {
    NvmeResult r;
    if (ioctlResult < 0) {
        r.systemError = ioctlErrno ? ioctlErrno : EIO;
        return r;
    }
    putLe32(r.completion.data(), cmd.result);
    // A positive return is the NVMe status. For example, 2 lands as 0x00040000 in dword 3, and any
    // non-zero status is also reported as EIO.
    putLe32(r.completion.data() + 12, uint32_t(ioctlResult & 0x7FFF) << 17);
    r.ok = ioctlResult == 0;
    if (!r.ok) r.systemError = EIO;
    return r;
}

NvmeResult send(int fd, const NvmeRequest& request, const linux_env::IoctlFn& ioctl) {
    nvme_admin_cmd cmd;
    if (Status s = build(request, cmd); !s) {
        NvmeResult r;
        r.systemError = s.error;
        return r;
    }
    // Cleared so an ioctl that fails without setting errno reaches interpret as 0 and becomes EIO.
    errno = 0;
    int rc = ioctl(fd, NVME_IOCTL_ADMIN_CMD, &cmd);
    return interpret(cmd, rc, errno);
}

}  // namespace platform::nvme_admin
