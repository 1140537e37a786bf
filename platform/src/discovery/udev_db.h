// Properties udev recorded for a block device (/run/udev/data/bM:m): file
// system type and label of volumes that are not mounted.
#pragma once

#include <map>
#include <string>

#include "process/linux_env.h"

namespace platform::udev_db {

std::map<std::string, std::string> properties(const linux_env::LinuxEnv& env, unsigned major,
                                              unsigned minor);

// Decodes udev's \xHH escapes (ID_FS_LABEL_ENC).
std::string decode(const std::string& encoded);

struct FsIdentity {
    std::string type;
    std::string label;
};
FsIdentity fsIdentity(const linux_env::LinuxEnv& env, unsigned major, unsigned minor);

}  // namespace platform::udev_db
