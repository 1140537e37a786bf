/*
 * Takes a set of mounts down last to first and brings them back first to last, so a mount stacked
 * on another is removed before its base and restored after it. unmountAll undoes its own partial
 * work through restore when an unmount fails, leaving done empty; on success, done is in the order
 * restore expects.
 */
#include "mount_control.h"

#include <cerrno>
#include <cstring>

namespace platform::mount_control {

int mountAgain(const linux_env::LinuxEnv& env, const mountinfo::Mount& m) {
    // FUSE mounts need their helper program, bind mounts their origin.
    if (m.fsType == "fuseblk" || m.root != "/") return ENOTSUP;
    auto args = mountinfo::mountArgsOf(m);
    return env.mount({m.source, m.mountPoint, m.fsType, args.flags, args.data});
}

Status unmountAll(const linux_env::LinuxEnv& env, const std::vector<mountinfo::Mount>& mounts,
                  std::vector<mountinfo::Mount>& done) {
    done.clear();
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
        if (int e = env.unmount(it->mountPoint); e != 0) {
            restore(env, done);
            done.clear();
            return Status::failure(e, "unmount " + it->mountPoint + ": " + std::strerror(e));
        }
        done.push_back(*it);
    }
    return Status::success();
}

Status restore(const linux_env::LinuxEnv& env, const std::vector<mountinfo::Mount>& newestFirst) {
    Status first;
    // Walking the newest-first list backwards mounts the oldest entry first; a failure is kept,
    // but the remaining entries are still tried.
    for (auto it = newestFirst.rbegin(); it != newestFirst.rend(); ++it) {
        if (int e = mountAgain(env, *it); e != 0 && first.ok())
            first = Status::failure(
                e, "mount " + it->source + " at " + it->mountPoint + ": " + std::strerror(e));
    }
    return first;
}

}  // namespace platform::mount_control
