// The Linux storage backend: block device nodes, SG_IO, the NVMe admin
// ioctl, block ioctls, umount/mount for exclusive use.
#pragma once

#include <memory>

#include "linux_env.h"
#include "platform/storage.h"

namespace platform {

std::unique_ptr<StorageBackend> makeLinuxStorage(linux_env::LinuxEnv env);

}  // namespace platform
