// What the Linux backends take from the system, gathered so tests can point
// them at a fake sysfs tree and fake files and replace the calls that need
// real devices or root.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace platform::linux_env {

// ioctl(2) shape: -1 with errno set on failure.
using IoctlFn = std::function<int(int fd, unsigned long request, void* arg)>;

struct MountRequest {
    std::string source;
    std::string target;
    std::string fsType;
    unsigned long flags = 0;
    std::string data;
};

// Result of a program run: exit code (-1 when it did not start) and its output.
struct RunResult {
    int exitCode = -1;
    std::string output;
};

struct LinuxEnv {
    std::filesystem::path sysRoot = "/sys";
    std::filesystem::path devRoot = "/dev";
    std::filesystem::path mountInfo = "/proc/self/mountinfo";
    std::filesystem::path swaps = "/proc/swaps";
    std::filesystem::path udevData = "/run/udev/data";

    IoctlFn ioctl;
    std::function<int(const std::string& target)> unmount;  // 0 or an errno value
    std::function<int(const MountRequest&)> mount;          // 0 or an errno value
    std::function<RunResult(const std::vector<std::string>& argv)> run;

    // The real system: paths above, the real calls.
    static LinuxEnv system();

    // Device node of a kernel block name ("sdb" -> /dev/sdb).
    std::filesystem::path node(const std::string& kernelName) const { return devRoot / kernelName; }
};

}  // namespace platform::linux_env
