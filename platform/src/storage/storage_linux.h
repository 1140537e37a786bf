// The Linux storage backend: block device nodes, SG_IO, the NVMe admin
// ioctl, block ioctls, umount/mount for exclusive use.
#pragma once

#include <memory>

#include "platform/storage.h"
#include "process/linux_env.h"

namespace platform {

std::unique_ptr<StorageBackend> makeLinuxStorage(linux_env::LinuxEnv env);

}  // namespace platform
