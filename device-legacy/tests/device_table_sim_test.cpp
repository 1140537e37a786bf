// The drive table filled from simulated drives: the system's disks, each
// opened and identified by the route its bus gives, its volumes recorded.
#include <gtest/gtest.h>

#include "controller_scene.h"
#include "identify/disk_information.h"
#include "platform/enumeration.h"
#include "table/device_table.h"
#include "table/entry_identity.h"

using namespace glimora;
using glimoratest::ControllerDrive;
using glimoratest::ControllerScene;

namespace {

// What the identification does for each disk before the families are asked.
void Fill(DeviceTable& table) {
    auto disks = platform::listDisks();
    ASSERT_TRUE(disks.ok()) << disks.status.message;
    for (const auto& disk : disks.value) {
        // Optical drives get no entry at all.
        if (disk.cdrom) continue;
        auto device = sealcore::OpenPhysicalDrive(disk.driveNumber);
        ASSERT_TRUE(device);
        auto entry = std::make_unique<glimora::DeviceEntry>();
        entry->physicalNumber = disk.driveNumber;
        // The route picked from the bus decides both how the identify command travels and which
        // fill function reads its answer.
        entry->commandPath = RouteOfBus(disk.bus);
        entry->devicePath = std::wstring(disk.device.begin(), disk.device.end());
        // 4096 bytes fit NVMe Identify Controller; an ATA answer uses only the first 512.
        std::vector<uint8_t> id(4096);
        ASSERT_TRUE(sealcore::IdentifyDevice(entry->Handle(device.get()), id.data(), 1, 0));
        if (entry->commandPath == sealcore::kPathNvmeStorage) {
            FillFromNvmeIdentify(*entry, id.data());
            // The NVMe answer read here carries no size, so it comes from the system's byte count
            // in 512-byte units: a 1 TB drive gives kOneTerabyte / 512.
            entry->totalSectors = disk.sizeBytes / 512;
        } else {
            FillFromAtaIdentify(*entry, id.data());
        }
        for (const auto& volume : disk.volumes) {
            // Volumes without a mount point are not recorded; past 32 volumes AddVolume's false
            // result is ignored here.
            if (!volume.mountPoint.empty()) entry->AddVolume(VolumeFromSystem(volume));
        }
        // Fails once the table holds 16 entries.
        ASSERT_TRUE(table.append(std::move(entry)));
    }
}

}  // namespace

class DriveTableScene : public ControllerScene {};

TEST_F(DriveTableScene, FillsFromSataNvmeAndUsbDrives) {
    auto sata = ControllerDrive(false, "1", "SA0000100");
    // 256 GiB at 512 bytes a sector is 536,870,912 sectors, the count checked below.
    sata.capacityBytes = 256ull << 30;
    // The system's "exfat" is expected back as "exFAT" in the volume record.
    sata.fileSystem = "exfat";
    const int sataNumber = create("sata", sata);
    auto nvme = ControllerDrive(true, "2", "NV0000100");
    nvme.firmwareVersion = "3.7.J.CO";
    const int nvmeNumber = create("nvme", nvme);
    // A default spec with only a serial, expected to come up on the SAT route.
    drivesim::DriveSpec usb;
    usb.serial = "KRE0000000100";
    const int usbNumber = create("usb", usb);

    DeviceTable table;
    Fill(table);
    ASSERT_EQ(table.count(), 3);

    const auto s = table.at(table.findByNumber(sataNumber));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->commandPath, sealcore::kPathAtaDirect);
    EXPECT_EQ(s->model, "Tamrin SA3 SSD 1TB");
    EXPECT_EQ(s->serialNumber, "SA0000100");
    EXPECT_EQ(s->firmwareVersion, "V1.20.00");
    EXPECT_EQ(s->totalSectors, (256ull << 30) / 512);
    EXPECT_EQ(s->smartEnabled, 1);
    ASSERT_EQ(s->VolumeCount(), 1);
    EXPECT_EQ(s->volumes[0]->fileSystem, "exFAT");
    // The root is the mount point with a '/' appended.
    EXPECT_EQ(s->volumes[0]->root, open("sata")->mountPoint().string() + "/");

    const auto n = table.at(table.findByNumber(nvmeNumber));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->commandPath, sealcore::kPathNvmeStorage);
    EXPECT_EQ(n->model, "Tamrin NV3 SSD 1TB");
    EXPECT_EQ(n->serialNumber, "NV0000100");
    EXPECT_EQ(n->firmwareVersion, "3.7.J.CO");
    EXPECT_EQ(n->totalSectors, drivesim::kOneTerabyte / 512);
    EXPECT_EQ(n->VolumeCount(), 0);

    const auto u = table.at(table.findByNumber(usbNumber));
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->commandPath, sealcore::kPathSat);
    EXPECT_EQ(u->serialNumber, "KRE0000000100");

    // A second enumeration starts from an empty table.
    table.Clear();
    Fill(table);
    EXPECT_EQ(table.count(), 3);
}
