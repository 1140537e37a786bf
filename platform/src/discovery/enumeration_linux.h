// The Linux enumeration backend: sysfs, mountinfo, swaps, the udev database;
// eject through sysfs.
#pragma once

#include <memory>

#include "platform/enumeration.h"
#include "process/linux_env.h"

namespace platform {

std::unique_ptr<EnumerationBackend> makeLinuxEnumeration(linux_env::LinuxEnv env);

}  // namespace platform
