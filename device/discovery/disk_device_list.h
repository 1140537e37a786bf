// The storage enumerator of a drive-table refill: every disk with its drive
// number, the storage port it hangs on, and its volumes, fixed or removable
// medium (drive_volumes.h).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/enumeration.h"

namespace sealcore {

struct StoragePortNode {
    std::string
        interfacePath;  // the port the disk sits behind (its USB device, else the disk node)
    std::string locationInformation;  // where: the USB port path ("Port_#0002.Hub_#0001") or empty
    std::string deviceInstanceId;     // the disk's kernel name
    std::string driverKeyName;
};

struct DiskVolumeNode {
    std::string root;        // mount point ending with '/', empty when not mounted
    uint32_t driveType = 3;  // fixed (3) or removable (2) medium
    int physicalNumber = -1;
    std::string interfacePath;  // the volume's device node
};

struct DiskNode {
    std::string portInterfacePath;  // of the matching storage port, empty when none
    std::string portLocationInformation;
    std::string portDeviceInstanceId;
    int physicalNumber = -1;
    std::vector<DiskVolumeNode> volumes;
};

// The disk with this number in a list of the system's disks (CD-ROM units
// passed over), and the volume of a disk held by this node; null when none.
const platform::DiskInfo* FindDisk(const std::vector<platform::DiskInfo>& disks, int number);
const platform::VolumeInfo* FindVolume(const platform::DiskInfo& disk, const std::string& node);

// What a refill reads of the system once, kept for the lookups that follow.
struct SystemDisks {
    platform::Result<std::vector<platform::DiskInfo>> disks;
    platform::Result<platform::UsbTopology> usb;  // read only when the disks were
};

class DiskDeviceList {
  public:
    // Clears, reads the system's disks and USB devices into `read`, then
    // storage ports, disks, volumes. A failure is the system's, when its list
    // of disks cannot be read (the lists stay empty).
    platform::Status Enumerate(SystemDisks& read);
    // The same over lists already read.
    void EnumerateFrom(const std::vector<platform::DiskInfo>& disks,
                       const std::vector<platform::UsbDevice>& usbDevices);
    void Clear();

    bool GetFirstDisk(size_t& position) const;
    bool GetNextDisk(size_t& position, DiskNode& out) const;
    static bool GetNextVolume(const DiskNode& disk, size_t& position, DiskVolumeNode& out);

    const std::vector<StoragePortNode>& ports() const { return ports_; }
    const std::vector<DiskNode>& disks() const { return disks_; }

  private:
    std::vector<StoragePortNode> ports_;
    std::vector<DiskNode> disks_;
};

}  // namespace sealcore
