// The Linux enumeration on a fake sysfs tree: an ATA system disk (LVM root,
// /boot, swap), an NVMe data disk, a USB drive with a data LUN and a CD-ROM
// LUN on a root port, a hub with a USB stick and a keyboard on it.
#include "discovery/enumeration_linux.h"

#include <gtest/gtest.h>

#include "discovery/linux_scan.h"
#include "helpers/fake_system.h"
#include "testsupport/test_folder.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

// One gibibyte, 2^30 bytes, for disk and partition sizes.
constexpr uint64_t kGiB = 1ull << 30;

class EnumerationLinux : public testing::Test {
  protected:
    // sys is built on dir's path, which works because dir is declared before sys and so is made
    // first.
    EnumerationLinux() : sys(dir.path()) {
        // Real folders under the test folder serve as mount points, so volume space can be read
        // from the file system that holds them.
        media = dir.path() / "media";
        fs::create_directories(media / "DRIVE");
        fs::create_directories(media / "CD");
        fs::create_directories(media / "data");
        fs::create_directories(media / "boot");

        // System disk on ATA: sda1 /boot, sda2 under LVM (dm-0 is /), sda3 swap.
        auto sda = sys.addDisk("sda", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", 8,
                               0, 500 * kGiB);
        // Partitions take a number and a major:minor pair; 8:2 for sda2 is the pair the udev entry
        // below is keyed on.
        sys.addPartition(sda, "sda1", 1, 8, 1, kGiB);
        auto sda2 = sys.addPartition(sda, "sda2", 2, 8, 2, 400 * kGiB);
        sys.addPartition(sda, "sda3", 3, 8, 3, 8 * kGiB);
        // dm-0 (254:0) sits on sda2, and the mount table mounts 254:0 as /, so sda holds the root
        // only through this mapping.
        sys.addMapped("dm-0", 254, 0, {sda2});
        sys.addSwap("/dev/sda3");
        // sda2's only file-system type is the LVM member mark, which its volume reports as fsType.
        sys.setUdev(8, 2, "E:ID_FS_TYPE=LVM2_member\n");

        // Non-USB data disk.
        auto nvme = sys.addDisk("nvme0n1", "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", 259,
                                0, 1000 * kGiB);
        sys.addPartition(nvme, "nvme0n1p1", 1, 259, 1, 999 * kGiB);

        // USB: bus 1 (USB 2) with a hub on port 1, bus 2 (USB 3) with the drive on port 2.
        const fs::path xhci = sys.sys() / "devices" / "pci0000:00" / "0000:00:14.0";
        // maxchild gives the port count: two on usb1, four on usb2 and on the hub, each port
        // listed even when empty.
        auto usb1 = sys.addUsb(xhci, "usb1",
                               {{"product", "xHCI Host Controller"},
                                {"bDeviceClass", "09"},
                                {"maxchild", "2"},
                                {"idVendor", "1d6b"},
                                {"idProduct", "0002"},
                                {"version", " 2.00"},
                                {"speed", "480"}});
        auto usb2 = sys.addUsb(xhci, "usb2",
                               {{"product", "xHCI Host Controller"},
                                {"bDeviceClass", "09"},
                                {"maxchild", "4"},
                                {"idVendor", "1d6b"},
                                {"idProduct", "0003"},
                                {"version", " 3.00"},
                                {"speed", "5000"}});
        auto hub = sys.addUsb(usb1, "1-1",
                              {{"product", "USB2.0 Hub"},
                               {"bDeviceClass", "09"},
                               {"maxchild", "4"},
                               {"idVendor", "05e3"},
                               {"idProduct", "0610"},
                               {"version", " 2.00"},
                               {"speed", "480"}});
        // The stick sits on port 3 of the hub on usb1 port 1, hence the id 1-1.3 and the port path
        // 1, 1, 3.
        auto stick = sys.addUsb(hub, "1-1.3",
                                {{"product", "Flash Disk"},
                                 {"manufacturer", "Generic"},
                                 {"serial", "0123456789"},
                                 {"bDeviceClass", "00"},
                                 {"idVendor", "0951"},
                                 {"idProduct", "1666"},
                                 {"version", " 2.10"},
                                 {"speed", "480"}});
        auto stickIf = sys.addInterface(stick, "1-1.3:1.0", "usb-storage");
        // sdc hangs below the stick's storage interface and is marked removable; it has no
        // partitions and no mount, so it shows as one unmounted whole-disk volume.
        auto sdc = sys.addDisk("sdc",
                               (stickIf / "host7/target7:0:0/7:0:0:0")
                                   .lexically_relative(sys.sys() / "devices")
                                   .string(),
                               8, 32, 16 * kGiB, true);
        (void)sdc;
        sys.setUdev(8, 32, "E:ID_FS_TYPE=vfat\nE:ID_FS_LABEL=STICK\n");
        // The keyboard runs at 1.5 Mbps, a Low-speed device, and its HID interface yields no
        // disks.
        auto keyboard = sys.addUsb(usb1, "1-2",
                                   {{"product", "Keyboard"},
                                    {"bDeviceClass", "00"},
                                    {"idVendor", "046d"},
                                    {"idProduct", "c31c"},
                                    {"version", " 1.10"},
                                    {"speed", "1.5"}});
        sys.addInterface(keyboard, "1-2:1.0", "usbhid");

        auto drive = sys.addUsb(usb2, "2-2",
                                {{"product", "Portable SSD"},
                                 {"manufacturer", "Belkara"},
                                 {"serial", "KRE000123"},
                                 {"bDeviceClass", "00"},
                                 {"idVendor", "21c4"},
                                 {"idProduct", "00c1"},
                                 {"version", " 3.20"},
                                 {"speed", "10000"}});
        // The drive's interface is bound to uas; its SCSI host holds two units.
        auto driveIf = sys.addInterface(drive, "2-2:1.0", "uas");
        const std::string scsi =
            (driveIf / "host6/target6:0:0").lexically_relative(sys.sys() / "devices").string();
        // The CD-ROM unit (LUN 1) is listed before the data unit (LUN 0).
        auto sr0 = sys.addDisk("sr0", scsi + "/6:0:0:1", 11, 0, 700 << 20, true);
        // Writes SCSI device type 5 into the unit's folder, the type the test expects to mark sr0
        // as a CD-ROM.
        FakeSystem::write(sr0.parent_path().parent_path() / "type", "5\n");
        auto sdb = sys.addDisk("sdb", scsi + "/6:0:0:0", 8, 16, 1000 * kGiB);
        // Vendor and model carry padding and a newline that the enumeration is expected to trim.
        FakeSystem::write(sdb.parent_path().parent_path() / "vendor", "Belkara \n");
        FakeSystem::write(sdb.parent_path().parent_path() / "model", "Portable SSD    \n");
        sys.addPartition(sdb, "sdb1", 1, 8, 17, 999 * kGiB);
        // The encoded label turns \x20 into a space and wins over the plain one: the volume must
        // read "MY DRIVE", not "MY_DRIVE".
        sys.setUdev(8, 17,
                    "E:ID_FS_TYPE=exfat\nE:ID_FS_LABEL=MY_DRIVE\nE:ID_FS_LABEL_ENC=MY\\x20DRIVE\n");

        // Mounts for /, /boot, the NVMe data volume, the USB drive and the CD; sdc, sda2 and sda3
        // stay unmounted.
        sys.setMountInfo(
            "22 1 254:0 / / rw,relatime - ext4 /dev/mapper/vg-root rw\n"
            "23 22 8:1 / /boot rw,relatime - ext4 /dev/sda1 rw\n"
            "24 22 259:1 / " +
            (media / "data").string() +
            " rw - xfs /dev/nvme0n1p1 rw\n"
            "40 22 8:17 / " +
            (media / "DRIVE").string() +
            " rw,nosuid,nodev - exfat /dev/sdb1 rw,fmask=0022\n"
            "41 22 11:0 / " +
            (media / "CD").string() + " ro - iso9660 /dev/sr0 ro\n");
        // The backend is made after the whole scene exists.
        backend = makeLinuxEnumeration(sys.env());
    }

    // Linear search by kernel name; nullptr when no disk has it.
    const DiskInfo* diskNamed(const std::vector<DiskInfo>& disks, const std::string& name) {
        for (const auto& d : disks)
            if (d.sysName == name) return &d;
        return nullptr;
    }

    TestFolder dir;
    FakeSystem sys;
    fs::path media;
    std::unique_ptr<EnumerationBackend> backend;
};

}  // namespace

TEST_F(EnumerationLinux, ListsDisksByDriveNumberWithCdRomUnitsLast) {
    auto disks = backend->disks();
    ASSERT_TRUE(disks.ok());
    std::vector<std::pair<std::string, int>> order;
    for (const auto& d : disks.value) order.emplace_back(d.sysName, d.driveNumber);
    // Sorted by drive number, sdb 1 and sdc 2 from their names, with sr0, which has no number
    // (-1), last though it was added before sdb.
    EXPECT_EQ(order, (std::vector<std::pair<std::string, int>>{
                         {"sda", 0}, {"sdb", 1}, {"sdc", 2}, {"nvme0n1", 3000}, {"sr0", -1}}));

    struct Case {
        const char* name;
        DiskBus bus;
        int lun;
        bool removable, cdrom, system;
        const char* usb;
        size_t volumes;
    };
    // sda counts as system with its three partitions; nvme0n1 has no LUN (-1); sdb and sr0 share
    // USB device 2-2 as LUN 0 and 1; sdc is the stick at 1-1.3.
    const Case cases[] = {
        {"sda", DiskBus::Ata, 0, false, false, true, "", 3},
        {"sdb", DiskBus::Usb, 0, false, false, false, "2-2", 1},
        {"sdc", DiskBus::Usb, 0, true, false, false, "1-1.3", 1},
        {"nvme0n1", DiskBus::Nvme, -1, false, false, false, "", 1},
        {"sr0", DiskBus::Usb, 1, true, true, false, "2-2", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DiskInfo* d = diskNamed(disks.value, c.name);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->bus, c.bus);
        EXPECT_EQ(d->lun, c.lun);
        EXPECT_EQ(d->removable, c.removable);
        EXPECT_EQ(d->cdrom, c.cdrom);
        EXPECT_EQ(d->holdsSystem, c.system);
        EXPECT_EQ(d->usbDevice, c.usb);
        EXPECT_EQ(d->volumes.size(), c.volumes);
        // Each device path lies under the fake system's dev folder.
        EXPECT_EQ(d->device, (sys.dev() / c.name).string());
    }
    const DiskInfo* sdb = diskNamed(disks.value, "sdb");
    // Trimmed from the padded vendor and model files.
    EXPECT_EQ(sdb->vendor, "Belkara");
    EXPECT_EQ(sdb->model, "Portable SSD");
    EXPECT_EQ(sdb->sizeBytes, 1000 * kGiB);
    EXPECT_EQ(sdb->logicalSectorSize, 512u);
}

TEST_F(EnumerationLinux, VolumesCarryMountFileSystemLabelAndSpace) {
    auto disks = backend->disks().value;
    struct Case {
        const char* disk;
        size_t index;
        const char* device;
        fs::path mountPoint;
        const char* fsType;
        const char* label;
        VolumeMedium medium;
        int driveNumber;
        bool system;
    };
    // Each expected volume: its disk and place, mount, file system, label, medium and drive
    // number; every volume on sda counts as system.
    const Case cases[] = {
        {"sdb", 0, "sdb1", media / "DRIVE", "exfat", "MY DRIVE", VolumeMedium::Fixed, 1, false},
        {"sr0", 0, "sr0", media / "CD", "iso9660", "", VolumeMedium::CdRom, -1, false},
        {"sdc", 0, "sdc", "", "vfat", "STICK", VolumeMedium::Removable, 2,
         false},  // whole disk, not mounted
        {"sda", 0, "sda1", "/boot", "ext4", "", VolumeMedium::Fixed, 0, true},
        {"sda", 1, "sda2", "", "LVM2_member", "", VolumeMedium::Fixed, 0,
         true},                                                        // under the root volume
        {"sda", 2, "sda3", "", "", "", VolumeMedium::Fixed, 0, true},  // swap
        {"nvme0n1", 0, "nvme0n1p1", media / "data", "xfs", "", VolumeMedium::Fixed, 3000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        const DiskInfo* d = diskNamed(disks, c.disk);
        ASSERT_TRUE(d);
        ASSERT_LT(c.index, d->volumes.size());
        const VolumeInfo& v = d->volumes[c.index];
        EXPECT_EQ(v.device, (sys.dev() / c.device).string());
        EXPECT_EQ(v.mountPoint, c.mountPoint);
        EXPECT_EQ(v.fsType, c.fsType);
        EXPECT_EQ(v.label, c.label);
        EXPECT_EQ(v.medium, c.medium);
        EXPECT_EQ(v.driveNumber, c.driveNumber);
        EXPECT_EQ(v.holdsSystem, c.system);
        // Only mount points under the test folder exist on this machine, so only they are checked
        // for space; /boot and the unmounted volumes are skipped.
        if (!c.mountPoint.empty() && c.mountPoint.string().rfind(dir.path().string(), 0) == 0) {
            EXPECT_GT(v.sizeBytes, 0u);  // from the file system that holds the folder
            EXPECT_GT(v.freeBytes, 0u);
        }
    }
    // The unmounted whole-disk volume takes its size from the disk and reports no free space.
    EXPECT_EQ(diskNamed(disks, "sdc")->volumes[0].sizeBytes, 16 * kGiB);
    EXPECT_EQ(diskNamed(disks, "sdc")->volumes[0].freeBytes, 0u);
}

TEST_F(EnumerationLinux, SystemDisksThroughMappedDevicesAndSwap) {
    // The root through dm-0 and the swap on sda3 both lead to drive 0, listed once.
    auto numbers = backend->systemDriveNumbers();
    ASSERT_TRUE(numbers.ok());
    EXPECT_EQ(numbers.value, std::vector<int>{0});

    // Only swap on the NVMe disk, as a file on its volume: it holds the system too.
    sys.addSwap((media / "data" / "swapfile").string());
    // Sorted ascending: 0 from before, then 3000.
    EXPECT_EQ(backend->systemDriveNumbers().value, (std::vector<int>{0, 3000}));
}

TEST_F(EnumerationLinux, UsbTopologyInWalkOrder) {
    auto t = backend->usbTopology();
    ASSERT_TRUE(t.ok());
    const UsbTopology& u = t.value;
    // One controller per root hub, numbered 0 and 1 in bus order, described by the root hub's
    // product text.
    ASSERT_EQ(u.controllers.size(), 2u);
    EXPECT_EQ(u.controllers[0].number, 0);
    EXPECT_EQ(u.controllers[0].description, "xHCI Host Controller");
    EXPECT_EQ(u.controllers[1].number, 1);

    // Hubs: usb1, then the hub on its port 1, then usb2.
    ASSERT_EQ(u.hubs.size(), 3u);
    EXPECT_EQ(u.hubs[0].id, "usb1");
    EXPECT_TRUE(u.hubs[0].root);
    // A root hub gets a fixed description instead of the product text its controller carries.
    EXPECT_EQ(u.hubs[0].description, "USB Root Hub");
    EXPECT_EQ(u.hubs[1].id, "1-1");
    EXPECT_FALSE(u.hubs[1].root);
    EXPECT_EQ(u.hubs[1].description, "USB2.0 Hub");
    EXPECT_EQ(u.hubs[1].vendorId, 0x05e3);
    // Depth 1 means hanging on a root hub's port; the stick behind this hub has 2.
    EXPECT_EQ(u.hubs[1].depth, 1);
    EXPECT_EQ(u.hubs[2].id, "usb2");
    // The hub list keeps walk order, so usb2 comes after everything below usb1.
    EXPECT_EQ(u.hubs[2].controller, 1);

    // Ports of each hub, empty ones included.
    auto holds = [&](const UsbHub& h) {
        std::string s;
        for (const auto& p : h.ports)
            s += p.holds == UsbPort::Holds::Nothing ? '-'
                 : p.holds == UsbPort::Holds::Hub   ? 'H'
                                                    : 'D';
        return s;
    };
    EXPECT_EQ(holds(u.hubs[0]), "HD");
    EXPECT_EQ(holds(u.hubs[1]), "--D-");
    EXPECT_EQ(holds(u.hubs[2]), "-D--");
    // Port indices start at 1.
    EXPECT_EQ(u.hubs[0].ports[0].index, 1);

    // Devices in walk order, hubs left out: the stick, the keyboard, then the USB 3 drive.
    ASSERT_EQ(u.devices.size(), 3u);
    EXPECT_EQ(u.devices[0].id, "1-1.3");
    EXPECT_EQ(u.devices[1].id, "1-2");
    EXPECT_EQ(u.devices[2].id, "2-2");
    EXPECT_EQ(u.hubs[2].ports[1].index, 2);
}

TEST_F(EnumerationLinux, UsbDevicesCarryIdentityPortPathAndDisksByLun) {
    const UsbTopology u = backend->usbTopology().value;
    const UsbDevice& stick = u.devices[0];
    // Bus first, then each port on the way down, padded with 0xFF to ten entries.
    EXPECT_EQ(stick.portPath, (UsbPortPath{1, 1, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(stick.depth, 2);
    EXPECT_EQ(stick.portNumber, 3u);
    // hub is the index into u.hubs, here the hub 1-1.
    EXPECT_EQ(stick.hub, 1);
    EXPECT_EQ(stick.driver, "usb-storage");
    // Devices bound to usb-storage or uas get a description from the driver rather than their
    // product text; the keyboard keeps its product.
    EXPECT_EQ(stick.description, "USB Mass Storage Device");
    // " 2.10" parses to 0x0210.
    EXPECT_EQ(stick.bcdUsb, 0x0210);
    EXPECT_EQ(stick.speed, UsbSpeed::High);
    ASSERT_EQ(stick.disks.size(), 1u);
    EXPECT_EQ(stick.disks[0].driveNumber, 2);

    const UsbDevice& keyboard = u.devices[1];
    EXPECT_EQ(keyboard.portPath,
              (UsbPortPath{1, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(keyboard.speed, UsbSpeed::Low);
    EXPECT_EQ(keyboard.description, "Keyboard");
    EXPECT_TRUE(keyboard.disks.empty());

    const UsbDevice& drive = u.devices[2];
    EXPECT_EQ(drive.portPath, (UsbPortPath{2, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(drive.depth, 1);
    EXPECT_EQ(drive.vendorId, 0x21C4);
    EXPECT_EQ(drive.productId, 0x00C1);
    EXPECT_EQ(drive.bcdUsb, 0x0320);
    // 10000 Mbps falls in SuperPlus.
    EXPECT_EQ(drive.speed, UsbSpeed::SuperPlus);
    EXPECT_EQ(drive.speedMbps, 10000u);
    EXPECT_EQ(drive.serial, "KRE000123");
    EXPECT_EQ(drive.manufacturer, "Belkara");
    EXPECT_EQ(drive.product, "Portable SSD");
    EXPECT_EQ(drive.driver, "uas");
    EXPECT_EQ(drive.description, "USB Attached SCSI (UAS) Compatible Device");
    // LUN 0 first although the CD-ROM unit was found first.
    ASSERT_EQ(drive.disks.size(), 2u);
    EXPECT_EQ(drive.disks[0].sysName, "sdb");
    EXPECT_EQ(drive.disks[0].lun, 0);
    EXPECT_EQ(drive.disks[1].sysName, "sr0");
    EXPECT_TRUE(drive.disks[1].cdrom);
    EXPECT_EQ(drive.disks[1].volumes.at(0).mountPoint, media / "CD");
}

TEST(UsbScan, SysfsTexts) {
    // bcdOf takes an optional leading space, one digit, a dot and two digits; texts such as "3.2",
    // "x.10", "3.2a" or an empty one give 0.
    struct Bcd {
        const char* text;
        uint16_t bcd;
    };
    for (const auto& c :
         {Bcd{" 3.20", 0x0320}, Bcd{" 2.00", 0x0200}, Bcd{" 1.10", 0x0110}, Bcd{"2.01", 0x0201},
          Bcd{"3.2", 0}, Bcd{"x.10", 0}, Bcd{"", 0}, Bcd{"3.2a", 0}}) {
        EXPECT_EQ(linux_scan::bcdOf(c.text), c.bcd) << c.text;
    }
    struct Speed {
        const char* text;
        UsbSpeed speed;
    };
    // Speeds are Mbps texts; 10000 and 20000 both give SuperPlus, an empty text Unknown.
    for (const auto& c :
         {Speed{"1.5", UsbSpeed::Low}, Speed{"12", UsbSpeed::Full}, Speed{"480", UsbSpeed::High},
          Speed{"5000", UsbSpeed::Super}, Speed{"10000", UsbSpeed::SuperPlus},
          Speed{"20000", UsbSpeed::SuperPlus}, Speed{"", UsbSpeed::Unknown}}) {
        EXPECT_EQ(linux_scan::speedOf(c.text), c.speed) << c.text;
    }
}

TEST_F(EnumerationLinux, EjectUnmountsThenDetaches) {
    const fs::path usbDev = sys.sys() / "bus/usb/devices/2-2";
    // Empty attribute files exist so the backend has somewhere to write; each must hold "1"
    // afterwards.
    FakeSystem::write(usbDev / "remove", "");
    const fs::path sdbDelete = sys.sys() / "class/block/sdb/device/delete";
    const fs::path srDelete = sys.sys() / "class/block/sr0/device/delete";
    FakeSystem::write(sdbDelete, "");
    FakeSystem::write(srDelete, "");

    ASSERT_TRUE(backend->ejectUsbDevice("2-2").ok());
    // Both volumes of the drive are unmounted, the CD first.
    EXPECT_EQ(sys.unmounts,
              (std::vector<std::string>{(media / "CD").string(), (media / "DRIVE").string()}));
    EXPECT_EQ(FakeSystem::read(sdbDelete), "1");
    EXPECT_EQ(FakeSystem::read(srDelete), "1");
    EXPECT_EQ(FakeSystem::read(usbDev / "remove"), "1");
    // The fake mount list is empty once both are unmounted.
    EXPECT_TRUE(sys.mounts.empty());
}

TEST_F(EnumerationLinux, EjectIsVetoedByABusyVolume) {
    const fs::path usbDev = sys.sys() / "bus/usb/devices/2-2";
    FakeSystem::write(usbDev / "remove", "");
    // Only the DRIVE mount refuses, with EBUSY.
    sys.onUnmount = [&](const std::string& t) {
        return t == (media / "DRIVE").string() ? EBUSY : 0;
    };
    Status s = backend->ejectUsbDevice("2-2");
    EXPECT_EQ(s.error, EBUSY);
    // The error keeps EBUSY and names the busy mount point.
    EXPECT_NE(s.message.find("DRIVE"), std::string::npos);
    // The CD was unmounted first and comes back; nothing was detached.
    ASSERT_EQ(sys.mounts.size(), 1u);
    EXPECT_EQ(sys.mounts[0].target, (media / "CD").string());
    EXPECT_EQ(sys.mounts[0].fsType, "iso9660");
    EXPECT_EQ(FakeSystem::read(usbDev / "remove"), "");
}

TEST_F(EnumerationLinux, EjectRefusesIdsThatAreNotUsbDevices) {
    // Empty, parent-folder, path-like, interface-style and unknown ids are each refused.
    for (const char* id : {"", "..", "../../block/sda", "2-2/../../x", "usb1:1.0", "9-9"}) {
        Status s = backend->ejectUsbDevice(id);
        EXPECT_FALSE(s.ok()) << id;
    }
    // Refused before any unmount.
    EXPECT_TRUE(sys.unmounts.empty());
}

TEST_F(EnumerationLinux, EjectWithoutAnyDetachRouteRemountsAndFails) {
    Status s = backend->ejectUsbDevice("2-2");  // no remove or delete attribute in the tree
    EXPECT_FALSE(s.ok());
    // Both unmounted volumes are mounted again after the failure.
    EXPECT_EQ(sys.mounts.size(), 2u);
}
