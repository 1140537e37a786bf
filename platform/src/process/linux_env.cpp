/*
 * Builds the LinuxEnv whose calls go to the real kernel and programs, each wrapper reducing
 * failure to the form the struct's fields promise.
 */
#include "linux_env.h"

#include <sys/ioctl.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>

#include "platform/process.h"

namespace platform::linux_env {

LinuxEnv LinuxEnv::system() {
    LinuxEnv env;
    env.ioctl = [](int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); };
    env.unmount = [](const std::string& target) {
        // UMOUNT_NOFOLLOW will not unmount through a link at target; success gives 0, failure the
        // errno.
        return ::umount2(target.c_str(), UMOUNT_NOFOLLOW) == 0 ? 0 : errno;
    };
    env.mount = [](const MountRequest& r) {
        int rc = ::mount(r.source.c_str(), r.target.c_str(), r.fsType.c_str(), r.flags,
                         r.data.empty() ? nullptr : r.data.c_str());
        return rc == 0 ? 0 : errno;
    };
    env.run = [](const std::vector<std::string>& argv) {
        auto c = process::capture(argv, std::chrono::seconds(60));
        // A program that did not start reports -1; the run is given a 60-second limit.
        return RunResult{c.started ? c.exitCode : -1, c.output};
    };
    return env;
}

}  // namespace platform::linux_env
