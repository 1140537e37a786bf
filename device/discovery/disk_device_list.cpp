/*
 * Builds a refill's list of the system's disks from the platform's disk listing and its USB
 * topology. Each numbered, non-CD-ROM disk gives one storage port entry and one disk entry at the
 * same index. The disk entry carries its port's path, location and kernel name, plus its
 * non-CD-ROM volumes. Enumerate reads the system and keeps what it read in SystemDisks for later
 * lookups, while EnumerateFrom does the building over lists already read. GetFirstDisk and
 * GetNextDisk walk the result by position.
 */
#include "disk_device_list.h"

#include <cstdio>

#include "drive_volumes.h"
#include "enum_usb.h"
#include "platform/enumeration.h"

namespace sealcore {

namespace {

// Port and hub numbers as the system's location text has them.
std::string locationOf(const platform::UsbDevice& d) {
    // A device with no depth gets no location; port 2 at depth 1 reads "Port_#0002.Hub_#0001",
    // with the depth in the hub number's place.
    if (d.depth <= 0) return {};
    char text[48];
    std::snprintf(text, sizeof text, "Port_#%04u.Hub_#%04u", d.portNumber,
                  static_cast<unsigned>(d.depth));
    return text;
}

}  // namespace

const platform::DiskInfo* FindDisk(const std::vector<platform::DiskInfo>& disks, int number) {
    for (const auto& d : disks) {
        if (!d.cdrom && d.driveNumber == number) return &d;
    }
    return nullptr;
}

const platform::VolumeInfo* FindVolume(const platform::DiskInfo& disk, const std::string& node) {
    for (const auto& v : disk.volumes) {
        if (v.device == node) return &v;
    }
    return nullptr;
}

platform::Status DiskDeviceList::Enumerate(SystemDisks& read) {
    Clear();
    read.disks = platform::listDisks();
    // Clear has already run, so a failed disk listing leaves both lists empty; a failed USB read
    // is not a failure and only leaves every location empty.
    if (!read.disks) return read.disks.status;
    read.usb = platform::usbTopology();
    EnumerateFrom(read.disks.value,
                  read.usb ? read.usb.value.devices : std::vector<platform::UsbDevice>{});
    return platform::Status::success();
}

void DiskDeviceList::EnumerateFrom(const std::vector<platform::DiskInfo>& disks,
                                   const std::vector<platform::UsbDevice>& usbDevices) {
    Clear();
    for (const platform::DiskInfo& disk : disks) {
        // CD-ROM units are not disks; a disk without a number is passed over
        // while the disks after it are still listed.
        if (disk.cdrom || disk.driveNumber < 0) continue;
        StoragePortNode port;
        port.interfacePath = disk.usbDevice.empty() ? disk.device : disk.usbDevice;
        port.deviceInstanceId = disk.sysName;
        port.driverKeyName = disk.usbDevice;
        if (!disk.usbDevice.empty()) {
            for (const platform::UsbDevice& d : usbDevices) {
                // There is no break: when several USB devices carry the id, the last one's
                // location stays.
                if (d.id == disk.usbDevice) port.locationInformation = locationOf(d);
            }
        }
        DiskNode node;
        node.portInterfacePath = port.interfacePath;
        node.portLocationInformation = port.locationInformation;
        node.portDeviceInstanceId = port.deviceInstanceId;
        node.physicalNumber = disk.driveNumber;
        // Unmounted volumes are kept, with an empty root.
        for (const platform::VolumeInfo& v : disk.volumes) {
            // A drive's volumes as every caller counts them (drive_volumes.h).
            if (v.medium == platform::VolumeMedium::CdRom) continue;
            DiskVolumeNode vol;
            vol.root = VolumeRoot(v.mountPoint);
            vol.driveType = DriveTypeOf(v);
            vol.physicalNumber = disk.driveNumber;
            vol.interfacePath = v.device;
            node.volumes.push_back(std::move(vol));
        }
        ports_.push_back(std::move(port));
        disks_.push_back(std::move(node));
    }
}

void DiskDeviceList::Clear() {
    ports_.clear();
    disks_.clear();
}

bool DiskDeviceList::GetFirstDisk(size_t& position) const {
    position = 0;
    return !disks_.empty();
}

bool DiskDeviceList::GetNextDisk(size_t& position, DiskNode& out) const {
    if (position >= disks_.size()) return false;
    // Copies the disk and advances position, so GetFirstDisk followed by repeated GetNextDisk
    // visits each disk once, in list order.
    out = disks_[position++];
    return true;
}

bool DiskDeviceList::GetNextVolume(const DiskNode& disk, size_t& position, DiskVolumeNode& out) {
    if (position >= disk.volumes.size()) return false;
    out = disk.volumes[position++];
    return true;
}

}  // namespace sealcore
