// Block devices as sysfs shows them: names, numbers, partitions, the disks
// under stacked devices (device mapper, RAID), and plain attribute reads.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "process/linux_env.h"

namespace platform::sysfs {

// An attribute file's text without trailing blanks and newlines; nullopt when unreadable.
std::optional<std::string> attr(const std::filesystem::path& file);
// Leading decimal (or, with base 16, hex) number of an attribute; nullopt when none.
std::optional<unsigned long long> number(const std::filesystem::path& file, int base = 10);

struct Block {
    std::string name;  // "sdb1"
    unsigned major = 0;
    unsigned minor = 0;
    bool partition = false;
    std::string disk;  // the disk a partition belongs to; the name itself for a disk
    int partitionNumber = 0;
    std::filesystem::path dir;  // resolved sysfs folder
};

std::optional<Block> byName(const linux_env::LinuxEnv& env, const std::string& name);
std::optional<Block> byNumber(const linux_env::LinuxEnv& env, unsigned major, unsigned minor);
// Block device that a mount stands on: by its numbers, else by its source node.
std::optional<Block> byMountSource(const linux_env::LinuxEnv& env, unsigned major, unsigned minor,
                                   const std::string& source);

// Partitions of a disk, by partition number.
std::vector<Block> partitionsOf(const linux_env::LinuxEnv& env, const std::string& disk);

// Every block device a device is built from, itself included: a partition's
// disk, and through "slaves" the members of mapped and RAID devices.
std::set<std::string> underlying(const linux_env::LinuxEnv& env, const std::string& name);

}  // namespace platform::sysfs
