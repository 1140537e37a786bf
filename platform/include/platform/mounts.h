// The system's mount points, as this process sees them.
#pragma once

#include <filesystem>
#include <vector>

namespace platform {

// Every mount point of /proc/self/mountinfo, in its order; empty when it
// cannot be read.
std::vector<std::filesystem::path> mountPoints();

}  // namespace platform
