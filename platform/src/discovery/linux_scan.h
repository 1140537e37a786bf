// The Linux enumeration's scans over sysfs, mountinfo, swaps and the udev
// database: the system's disks, all disks with their volumes, the USB tree.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/enumeration.h"
#include "process/linux_env.h"
#include "volumes/mountinfo.h"

namespace platform::linux_scan {

// Mounts by the kernel name of the block device they stand on, in file order.
using MountsByDevice = std::map<std::string, std::vector<mountinfo::Mount>>;
MountsByDevice mountsByDevice(const linux_env::LinuxEnv& env,
                              const std::vector<mountinfo::Mount>& mounts);

// Every block device (partitions, disks, and what mapped devices are built on)
// that holds /, /boot, /usr or swap.
std::set<std::string> systemDevices(const linux_env::LinuxEnv& env,
                                    const std::vector<mountinfo::Mount>& mounts);

// Disks and CD-ROM units with their volumes, by drive number, CD-ROM units last.
std::vector<DiskInfo> disks(const linux_env::LinuxEnv& env, const MountsByDevice& mounts,
                            const std::set<std::string>& system);

// Controllers, hubs, ports and devices; each device gets its disks from the list given.
UsbTopology usb(const linux_env::LinuxEnv& env, const std::vector<DiskInfo>& disks);

// bcdUSB from sysfs "version" text (" 3.20" -> 0x0320); 0 when unreadable.
uint16_t bcdOf(const std::string& version);
UsbSpeed speedOf(const std::string& speed);

// The link of the nearest device above a disk that has one
// (current_link_speed / current_link_width and the max_ pair).
PcieLink pcieLink(const linux_env::LinuxEnv& env, const std::string& sysName);
// A speed text ("8.0 GT/s PCIe") as its generation; 0 when unknown.
uint8_t pcieGeneration(const std::string& speed);

}  // namespace platform::linux_scan
