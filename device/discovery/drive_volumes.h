// What counts as a volume of a drive, for every caller in both device
// libraries and the password tool, their drive lists (disk_device_list.h)
// included: a volume of the disk with the drive's number, fixed or removable
// medium (never a CD-ROM unit's or a CD-ROM medium's), that is mounted now,
// named by its root: its mount point with one '/' at the end ("/media/x/").
// A root a caller hands in names a volume whole, with that '/' or without
// it. Where a drive has several, the first counts; a list shows them all,
// in the same order.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/enumeration.h"

namespace sealcore {

struct UsbVolumeNode;

// The root of a mount point ("/media/x" -> "/media/x/"); empty for none.
std::string VolumeRoot(const std::filesystem::path& mountPoint);

// The root of the drive's first volume; empty when none is mounted, or the
// disks cannot be listed.
std::string FirstVolumeRoot(int physicalNumber);
// The same, in a disk list the caller has read already.
std::string FirstVolumeRoot(int physicalNumber, const std::vector<platform::DiskInfo>& disks);

// The same, in a USB device's volume list (enum_usb.h).
std::string FirstVolumeRoot(const std::vector<UsbVolumeNode>& volumes);
// The root of the first mounted CD-ROM volume in a USB device's volume list;
// empty for none.
std::string FirstCdRomRoot(const std::vector<UsbVolumeNode>& volumes);

// The number of the drive with a volume whose root is root; -1 when none
// has one.
int DriveOfVolumeRoot(const std::vector<platform::DiskInfo>& disks, const std::string& root);

// Whether root is, whole, the root of a volume of the drive now.
bool IsVolumeRoot(int physicalNumber, const std::string& root);

// The volume of the drive whose root is root, in a disk list the caller has
// read already.
std::optional<platform::VolumeInfo> VolumeAtRoot(const std::vector<platform::DiskInfo>& disks,
                                                 int physicalNumber, const std::string& root);

}  // namespace sealcore
