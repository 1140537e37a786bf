// Which USB disks the tool lists, from a topology snapshot.
#include "drive_scan.h"

#include <gtest/gtest.h>

using namespace vaultora;

namespace {

// Builds a device with one data disk of the given number, 512-byte sectors and the size below.
platform::UsbDevice Device(uint16_t vid, uint16_t pid, int number, const char* serial) {
    platform::UsbDevice d;
    d.vendorId = vid;
    d.productId = pid;
    d.serial = serial;
    platform::DiskInfo data;
    data.driveNumber = number;
    data.model = "Veltro";
    // With 512-byte sectors this size makes 1953525168 sectors, the count checked for astera.
    data.sizeBytes = 1000204886016ull;
    data.logicalSectorSize = 512;
    d.disks.push_back(data);
    return d;
}

platform::VolumeInfo Volume(const char* mount) {
    platform::VolumeInfo v;
    v.mountPoint = mount;
    return v;
}

}  // namespace

// Of the five devices, only vendor 0x21C4 with product 0x00C1 or 0x00C0 and a real disk number are
// listed. They stay in topology order, so corvi at number 3 comes before astera at number 1.
TEST(DriveScan, ListsTheProductsDisksInDeviceOrder) {
    platform::UsbTopology t;
    t.devices.push_back(Device(0x21C4, 0x00C1, 3, "corvi"));
    t.devices.push_back(Device(0x21C4, 0x00C2, 4, "other product"));
    t.devices.push_back(Device(0x1234, 0x00C0, 5, "other maker"));
    t.devices.push_back(Device(0x21C4, 0x00C0, 1, "astera"));
    // A disk number of -1 marks a device whose disk has not appeared yet, and it is not listed.
    platform::UsbDevice noDisk = Device(0x21C4, 0x00C0, -1, "no disk yet");
    t.devices.push_back(noDisk);

    auto drives = ToolDrivesOf(t);
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].usbSerial, "corvi");
    EXPECT_EQ(drives[0].driveNumber, 3);
    // Product 0x00C1 gives model type 1; 0x00C0 gives 0.
    EXPECT_EQ(drives[0].ModelType(), 1);
    EXPECT_EQ(drives[1].usbSerial, "astera");
    EXPECT_EQ(drives[1].ModelType(), 0);
    EXPECT_EQ(drives[1].sectorCount, 1953525168u);
    EXPECT_EQ(drives[1].model, "Veltro");
}

TEST(DriveScan, TakesTheDataAndCdromMountPoints) {
    platform::UsbTopology t;
    platform::UsbDevice d = Device(0x21C4, 0x00C0, 2, "s");
    platform::DiskInfo cd;
    cd.cdrom = true;
    cd.volumes.push_back(Volume("/media/u/TOOL"));
    // The CD-ROM disk comes before the data disk, and the drive number is still taken from the
    // data disk, which is 2.
    d.disks.insert(d.disks.begin(), cd);  // the CD-ROM unit may come first
    // The data disk's first volume has no mount point; the mounted second one becomes dataMount.
    d.disks.back().volumes = {Volume(""), Volume("/media/u/DATA")};
    t.devices.push_back(d);

    auto drives = ToolDrivesOf(t);
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].driveNumber, 2);
    EXPECT_EQ(drives[0].dataMount, "/media/u/DATA");
    EXPECT_EQ(drives[0].cdromMount, "/media/u/TOOL");
}
