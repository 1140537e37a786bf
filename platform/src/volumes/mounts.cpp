/*
 * Lists the mount point of each entry read from /proc/self/mountinfo, in the order of the file.
 */
#include "platform/mounts.h"

#include "mountinfo.h"

namespace platform {

std::vector<std::filesystem::path> mountPoints() {
    std::vector<std::filesystem::path> points;
    for (const auto& m : mountinfo::read("/proc/self/mountinfo")) points.emplace_back(m.mountPoint);
    return points;
}

}  // namespace platform
