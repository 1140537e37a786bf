// The Linux device watch: a libudev monitor for disks and the mount table
// for volumes, both behind one epoll descriptor.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/device_watch.h"
#include "process/linux_env.h"
#include "volumes/mountinfo.h"

namespace platform {

Result<std::unique_ptr<DeviceWatch>> openLinuxDeviceWatch(linux_env::LinuxEnv env);

namespace device_watch_linux {

// Volume events between two mount tables: mounts of block devices that
// appeared (added) and went away (removed), removals first.
std::vector<DeviceEvent> mountChanges(const std::vector<mountinfo::Mount>& before,
                                      const std::vector<mountinfo::Mount>& after);

// The event a udev message stands for: physical disks being added or removed.
std::optional<DeviceEvent> udevEvent(const std::string& action, const std::string& devtype,
                                     const std::string& sysname, const std::string& devnode);

}  // namespace device_watch_linux
}  // namespace platform
