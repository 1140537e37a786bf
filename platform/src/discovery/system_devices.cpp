// Which block devices hold the running system.
#include "linux_scan.h"
#include "sysfs_block.h"

namespace platform::linux_scan {

MountsByDevice mountsByDevice(const linux_env::LinuxEnv& env,
                              const std::vector<mountinfo::Mount>& mounts) {
    // Keyed by the block device's sysfs name. A mount whose source resolves to no block device is
    // left out, and several mounts on one device share its list.
    MountsByDevice out;
    for (const auto& m : mounts) {
        if (auto b = sysfs::byMountSource(env, m.major, m.minor, m.source))
            out[b->name].push_back(m);
    }
    return out;
}

std::set<std::string> systemDevices(const linux_env::LinuxEnv& env,
                                    const std::vector<mountinfo::Mount>& mounts) {
    std::set<std::string> out;
    auto add = [&](const std::optional<sysfs::Block>& b) {
        if (!b) return;
        // Expanding through underlying also marks a partition's disk and the members of mapped or
        // RAID devices, not just the mounted device.
        auto all = sysfs::underlying(env, b->name);
        out.insert(all.begin(), all.end());
    };
    for (const auto& m : mounts) {
        const std::string point = mountinfo::normalPoint(m.mountPoint);
        if (point == "/" || point == "/boot" || point == "/usr")
            add(sysfs::byMountSource(env, m.major, m.minor, m.source));
    }
    for (const auto& swap : mountinfo::readSwaps(env.swaps)) {
        // Zero numbers make the lookup go by the swap's path alone.
        if (auto b = sysfs::byMountSource(env, 0, 0, swap)) {
            add(b);
        } else if (auto m = mountinfo::mountHolding(mounts, swap)) {  // a swap file
            add(sysfs::byMountSource(env, m->major, m->minor, m->source));
        }
    }
    return out;
}

}  // namespace platform::linux_scan
