/*
 * Picks, from a USB topology snapshot, the devices whose vendor and product ids match the tool's
 * two editions, and turns each one into a ScannedDrive. UsbDriveScan::Scan takes a fresh snapshot
 * from the platform and returns an empty list when the enumeration fails.
 */
#include "drive_scan.h"

namespace vaultora {

std::vector<ScannedDrive> ToolDrivesOf(const platform::UsbTopology& topology) {
    std::vector<ScannedDrive> drives;
    for (const platform::UsbDevice& device : topology.devices) {
        if (device.vendorId != kToolVendorId || (device.productId != kFirstEditionProductId &&
                                                 device.productId != kSecondEditionProductId)) {
            continue;
        }
        const platform::DiskInfo* data = nullptr;
        std::filesystem::path cdromMount;
        // A device's disks split two ways. CD-ROM disks supply cdromMount, the last mounted volume
        // over all of them. The first non-CD disk with a drive number of 0 or more is the data
        // disk, and a device without one is skipped.
        for (const platform::DiskInfo& disk : device.disks) {
            if (disk.cdrom) {
                for (const auto& volume : disk.volumes) {
                    if (!volume.mountPoint.empty()) cdromMount = volume.mountPoint;
                }
            } else if (!data && disk.driveNumber >= 0) {
                data = &disk;
            }
        }
        if (!data) continue;
        ScannedDrive drive;
        drive.driveNumber = data->driveNumber;
        drive.productId = device.productId;
        drive.usbSerial = device.serial;
        drive.model = data->model;
        // For example, 1,000,204,886,016 bytes / 512 gives 1,953,525,168 sectors; a zero sector
        // size yields 0 instead of dividing by zero.
        drive.sectorCount = data->logicalSectorSize ? data->sizeBytes / data->logicalSectorSize : 0;
        // The last mounted volume wins, as the tool's letters did.
        for (const auto& volume : data->volumes) {
            if (!volume.mountPoint.empty()) drive.dataMount = volume.mountPoint;
        }
        drive.cdromMount = cdromMount;
        drives.push_back(std::move(drive));
    }
    return drives;
}

std::vector<ScannedDrive> UsbDriveScan::Scan() {
    auto topology = platform::usbTopology();
    if (!topology) return {};
    return ToolDrivesOf(topology.value);
}

}  // namespace vaultora
