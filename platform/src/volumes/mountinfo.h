// Reading /proc/self/mountinfo and /proc/swaps.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform::mountinfo {

struct Mount {
    int id = 0;
    int parentId = 0;
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;        // path inside the file system that is mounted
    std::string mountPoint;  // escapes (\040 ...) decoded
    std::string options;     // per-mount options: "rw,nosuid,relatime"
    std::string fsType;      // "ext4", "fuseblk", ...
    std::string source;      // "/dev/sdb1"
    std::string superOptions;
};

// Entries in file order; malformed lines are skipped.
std::vector<Mount> parse(const std::string& text);
std::vector<Mount> read(const std::filesystem::path& file);

// Names in the first column of /proc/swaps, decoded ("/dev/sda3", "/swapfile").
std::vector<std::string> parseSwaps(const std::string& text);
std::vector<std::string> readSwaps(const std::filesystem::path& file);

// The mount whose mount point is the longest prefix of path (the one on top
// when several share it); nullopt when none.
std::optional<Mount> mountHolding(const std::vector<Mount>& mounts, const std::string& path);

// mount(2) flags and file-system data that mount again what this entry shows.
struct MountArgs {
    unsigned long flags = 0;
    std::string data;
};
MountArgs mountArgsOf(const Mount& m);

// Same mount point text after removing a trailing '/' (but not of "/").
std::string normalPoint(const std::string& path);

}  // namespace platform::mountinfo
