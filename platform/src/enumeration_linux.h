// The Linux enumeration backend: sysfs, mountinfo, swaps, the udev database;
// eject through sysfs.
#pragma once

#include <memory>

#include "linux_env.h"
#include "platform/enumeration.h"

namespace platform {

std::unique_ptr<EnumerationBackend> makeLinuxEnumeration(linux_env::LinuxEnv env);

}  // namespace platform
