// The system's mount points, as this process sees them.
#pragma once

#include <filesystem>
#include <vector>

#include "bytes/export.h"

namespace platform {

// Every mount point of /proc/self/mountinfo, in its order; empty when it
// cannot be read.
OUR_PLATFORM_API std::vector<std::filesystem::path> mountPoints();

}  // namespace platform
