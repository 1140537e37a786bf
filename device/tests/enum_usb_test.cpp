/*
 * Drives CEnumUSB and DiskDeviceList over a hand-built UsbTopology and checks the drive_volumes
 * helpers on the same disks. scene() has one controller whose root hub holds an empty port, an
 * external hub with a card reader, a keyboard without disks and a portable SSD. RecordingEnum logs
 * each hook CEnumUSB calls and returns handles that encode nesting, so the log shows both the walk
 * order and the parent links. After a walk, a static device list shared by all CEnumUSB objects
 * holds only the USB devices that have disks, with their unit slots, volumes and shortened
 * descriptions. DiskDeviceList flattens the numbered disks, and the volume helpers pick the first
 * mounted data or CD-ROM volume.
 */
#include "device/discovery/enum_usb.h"

#include <gtest/gtest.h>

#include "device/discovery/disk_device_list.h"
#include "device/discovery/drive_volumes.h"

namespace sealcore {

using platform::UsbPort;

namespace {

// Puts the given bytes first and 0xFF in every remaining position, the same padding that the
// expected paths use.
platform::UsbPortPath path(std::initializer_list<uint8_t> bytes) {
    platform::UsbPortPath p;
    p.fill(0xFF);
    size_t i = 0;
    for (uint8_t b : bytes) p[i++] = b;
    return p;
}

platform::VolumeInfo volume(const char* device, const char* mount, int number,
                            platform::VolumeMedium medium = platform::VolumeMedium::Fixed) {
    platform::VolumeInfo v;
    v.device = device;
    v.mountPoint = mount;
    v.driveNumber = number;
    v.medium = medium;
    return v;
}

platform::DiskInfo disk(int number, int lun, const char* device, const char* usb,
                        std::vector<platform::VolumeInfo> volumes = {}) {
    platform::DiskInfo d;
    d.driveNumber = number;
    d.lun = lun;
    d.device = device;
    // Dropping the first five characters, "/dev/", turns "/dev/sdd" into "sdd".
    d.sysName = std::string(device).substr(5);
    d.usbDevice = usb;
    // Every disk made here is on USB; a caller changes bus for any other kind.
    d.bus = platform::DiskBus::Usb;
    d.volumes = std::move(volumes);
    return d;
}

// Controller 0, root hub with four ports:
//   1 empty
//   2 external hub: port 1 the card reader "1-2.1" (units found 1 before 0), port 2 empty
//   3 a keyboard "1-3" without disks
//   4 the portable SSD "1-4": a disk without a number, disk 3 with two volumes, a CD-ROM unit
platform::UsbTopology scene() {
    platform::UsbTopology t;
    t.controllers.push_back({0, "xHCI Host Controller", 0});
    platform::UsbHub root;
    root.id = "usb1";
    root.root = true;
    root.controller = 0;
    root.portPath = path({1});
    root.description = "";  // the system has no text: "USB Root Hub"
    // Each entry gives the port number, what the port holds, and an index: into hubs for a hub,
    // into devices for a device, -1 when empty.
    root.ports = {{1, UsbPort::Holds::Nothing, -1},
                  {2, UsbPort::Holds::Hub, 1},
                  {3, UsbPort::Holds::Device, 1},
                  {4, UsbPort::Holds::Device, 2}};
    platform::UsbHub ext;
    ext.id = "1-2";
    ext.controller = 0;
    ext.portPath = path({1, 2});
    ext.depth = 1;
    ext.description = "USB2.0 Hub";
    ext.ports = {{1, UsbPort::Holds::Device, 0}, {2, UsbPort::Holds::Nothing, -1}};
    t.hubs = {root, ext};

    platform::UsbDevice reader;
    reader.id = "1-2.1";
    reader.portPath = path({1, 2, 1});
    reader.depth = 2;
    reader.portNumber = 1;
    reader.hub = 1;
    reader.vendorId = 0x05E3;
    reader.productId = 0x0751;
    reader.bcdUsb = 0x0200;
    reader.speed = platform::UsbSpeed::High;
    reader.description = "Generic Multi-Card Reader with a long name";  // 41 characters
    reader.manufacturer = "Generic";
    reader.product = "Card Reader";
    reader.serial = "000000001";
    // The units are listed out of order and five deep, to test placement by unit number and the
    // four-slot limit.
    reader.disks = {disk(2, 1, "/dev/sdc", "1-2.1", {volume("/dev/sdc1", "/media/u/SD", 2)}),
                    disk(1, 0, "/dev/sdb", "1-2.1", {volume("/dev/sdb1", "/media/u/CF", 1)}),
                    disk(7, 2, "/dev/sdh", "1-2.1"), disk(8, 3, "/dev/sdi", "1-2.1"),
                    disk(9, 4, "/dev/sdj", "1-2.1")};  // a fifth unit: no slot left

    platform::UsbDevice keyboard;
    keyboard.id = "1-3";
    keyboard.portPath = path({1, 3});
    keyboard.depth = 1;
    keyboard.portNumber = 3;
    keyboard.description = "USB Input Device";

    platform::UsbDevice ssd;
    ssd.id = "1-4";
    ssd.portPath = path({1, 4});
    ssd.depth = 1;
    ssd.portNumber = 4;
    ssd.hub = 0;
    ssd.vendorId = 0x21C4;
    ssd.productId = 0x00C1;
    ssd.bcdUsb = 0x0320;
    ssd.speed = platform::UsbSpeed::SuperPlus;
    ssd.description = "USB Attached SCSI (UAS) Mass";
    // A 40-character serial, longer than the 32 characters the node keeps.
    ssd.serial = std::string(40, 'S');
    // A drive number of -1 marks a disk the system gave no number.
    platform::DiskInfo unnumbered = disk(-1, 1, "/dev/sdx", "1-4");
    platform::DiskInfo cd =
        disk(-1, 2, "/dev/sr0", "1-4",
             {volume("/dev/sr0", "/media/u/TOOL", -1, platform::VolumeMedium::CdRom)});
    cd.cdrom = true;
    ssd.disks = {unnumbered,
                 disk(3, 0, "/dev/sdd", "1-4",
                      {volume("/dev/sdd1", "/media/u/Vault", 3), volume("/dev/sdd2", "", 3)}),
                 cd};
    t.devices = {reader, keyboard, ssd};
    return t;
}

// The controller returns 100 and each hub returns its parent plus one, so "<100" marks a child of
// the controller, "<101" a child of the root hub and "<102" a child of the external hub.
struct RecordingEnum : CEnumUSB {
    std::vector<std::string> calls;
    uintptr_t OnHostController(const std::string& d) override {
        calls.push_back("controller " + d);
        return 100;
    }
    uintptr_t OnRootHub(const std::string& d, uintptr_t parent) override {
        calls.push_back("hub " + d + " <" + std::to_string(parent));
        return parent + 1;
    }
    uintptr_t OnPort(uint32_t port, bool connected, const std::string* d,
                     uintptr_t parent) override {
        // d is dereferenced only for connected ports; for an empty port it is not read.
        calls.push_back("port " + std::to_string(port) + (connected ? " " + *d : " -") + " <" +
                        std::to_string(parent));
        return 0;
    }
};

}  // namespace

TEST(CEnumUSB, WalksPortsInOrderWithHooksAndOrdinals) {
    RecordingEnum e;
    // Passing true asks for string descriptors too; the next test passes false.
    e.EnumerateTopology(scene(), true);
    // The external hub also goes through OnRootHub, under the root hub's handle 101, and hands 102
    // to its ports. The reader's 41-character description arrives already shortened.
    EXPECT_EQ(e.calls, (std::vector<std::string>{
                           "controller xHCI Host Controller",
                           "hub USB Root Hub <100",
                           "port 1 - <101",
                           "hub USB2.0 Hub <101",
                           "port 1 Generic Multi-Card Reader ... <102",
                           "port 2 - <102",
                           "port 3 USB Input Device <101",
                           "port 4 USB Attached SCSI (UAS) Mass <101",
                       }));
    auto devices = CEnumUSB::Devices();
    ASSERT_EQ(devices.size(), 2u);  // the keyboard has no disk
    EXPECT_EQ(CEnumUSB::GetDeviceCount(), 2u);

    const UsbDeviceNode& reader = devices[0];
    EXPECT_EQ(reader.ordinal, 2u);  // after the empty port 1
    EXPECT_EQ(reader.portPath, path({1, 2, 1}));
    EXPECT_EQ(reader.vendorId, 0x05E3);
    EXPECT_EQ(reader.deviceDescription, "Generic Multi-Card Reader ...");
    EXPECT_EQ(reader.speed, kUsbHighSpeed);
    EXPECT_EQ(reader.hubPath, "1-2");
    EXPECT_EQ(reader.manufacturer, "Generic");
    EXPECT_EQ(reader.serialNumber, "000000001");
    // Unit 0 in slot 0 although found after unit 1; the fifth unit is ignored.
    EXPECT_EQ(reader.diskNumbers, (std::array<int, 4>{1, 2, 7, 8}));
    EXPECT_EQ(reader.foundBy, 1);
    ASSERT_EQ(reader.volumes.size(), 2u);
    EXPECT_EQ(reader.volumes[0].root, "/media/u/SD/");

    const UsbDeviceNode& ssd = devices[1];
    // 5 means the SSD is the fifth non-hub port visited: root port 1, the reader, the external
    // hub's empty port 2, the keyboard, then the SSD.
    EXPECT_EQ(ssd.ordinal, 5u);
    EXPECT_EQ(ssd.speed, kUsbSuperSpeed);
    EXPECT_EQ(ssd.usbVersion, 0x0320);
    EXPECT_EQ(ssd.productId, 0x00C1);
    // The 40-character serial is cut to 32.
    EXPECT_EQ(ssd.serialNumber, std::string(32, 'S'));
    // The disk without a number is passed over; the next disk still counts.
    EXPECT_EQ(ssd.diskNumbers, (std::array<int, 4>{3, -1, -1, -1}));
    ASSERT_EQ(ssd.volumes.size(), 3u);
    EXPECT_EQ(ssd.volumes[0].root, "/media/u/Vault/");
    EXPECT_EQ(ssd.volumes[0].driveType, kDriveFixed);
    EXPECT_EQ(ssd.volumes[1].root, "");  // not mounted
    EXPECT_EQ(ssd.volumes[2].root, "/media/u/TOOL/");
    EXPECT_EQ(ssd.volumes[2].driveType, kDriveCdRom);
    // The CD-ROM unit had no number, yet its volume is still listed, with disk number -1.
    EXPECT_EQ(ssd.volumes[2].diskNumber, -1);

    // GetFirstDevice resets pos. Each GetNextDevice fills node and advances, and returns false
    // once past the last device.
    size_t pos = 0;
    UsbDeviceNode node;
    ASSERT_TRUE(CEnumUSB::GetFirstDevice(pos));
    ASSERT_TRUE(CEnumUSB::GetNextDevice(pos, node));
    ASSERT_TRUE(CEnumUSB::GetNextDevice(pos, node));
    EXPECT_EQ(node.ordinal, 5u);
    EXPECT_FALSE(CEnumUSB::GetNextDevice(pos, node));
    size_t vpos = 0;
    UsbVolumeNode vol;
    ASSERT_TRUE(CEnumUSB::GetFirstVolume(node, vpos));
    ASSERT_TRUE(CEnumUSB::GetNextVolume(node, vpos, vol));
    EXPECT_EQ(vol.root, "/media/u/Vault/");
    EXPECT_EQ(CEnumUSB::GetVolumeCount(node), 3u);
}

// With strings off, manufacturer and serial stay empty. Because the list is static, just
// constructing another CEnumUSB clears it.
TEST(CEnumUSB, StringsOnlyWhenAskedAndANewEnumeratorEmptiesTheList) {
    RecordingEnum e;
    e.EnumerateTopology(scene(), false);
    auto devices = CEnumUSB::Devices();
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices[0].manufacturer, "");
    EXPECT_EQ(devices[0].serialNumber, "");
    CEnumUSB other;
    EXPECT_EQ(CEnumUSB::GetDeviceCount(), 0u);
}

TEST(CEnumUSB, DescriptionAndUnitSlots) {
    struct Desc {
        std::string in;
        std::string out;
    } descs[] = {
        {"USB Mass Storage Device", "USB Mass Storage Device"},
        {std::string(29, 'x'), std::string(29, 'x')},
        {std::string(30, 'x'), std::string(26, 'x') + "..."},
        {std::string(40, 'y'), std::string(26, 'y') + "..."},
        {"\xc3\xa9" + std::string(29, 'z'), "\xc3\xa9" + std::string(25, 'z') + "..."},
    };
    // Up to 29 characters pass unchanged. From 30 on, the first 26 characters plus "..." are kept,
    // 29 in all. Length counts characters, not bytes: the two-byte é counts as one, leaving room
    // for 25 z.
    for (const auto& d : descs) EXPECT_EQ(CEnumUSB::ShortDescription(d.in), d.out);

    struct Step {
        int unit;
        int number;
        bool placed;
    };
    // Unit n in 0-3 takes slot n, moving a number already there to the first free slot, so 10
    // moves to slot 1 for 20. Other units, -1 included, take the first free slot. Once all four
    // slots are full, every number is refused.
    struct Case {
        std::vector<Step> steps;
        std::array<int, 4> want;
    } cases[] = {
        {{{1, 11, true}, {0, 10, true}}, {10, 11, -1, -1}},
        {{{0, 10, true}, {0, 20, true}}, {20, 10, -1, -1}},
        {{{-1, 5, true}, {-1, 6, true}}, {5, 6, -1, -1}},
        {{{7, 5, true}}, {5, -1, -1, -1}},
        {{{0, 1, true}, {1, 2, true}, {2, 3, true}, {3, 4, true}, {4, 5, false}, {1, 6, false}},
         {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        std::array<int, 4> slots{-1, -1, -1, -1};
        for (const auto& s : c.steps)
            EXPECT_EQ(CEnumUSB::PlaceDiskNumber(slots, s.unit, s.number), s.placed);
        EXPECT_EQ(slots, c.want);
    }
}

// Every numbered disk with its volumes, fixed or removable medium, as every
// other caller counts a drive's volumes (drive_volumes.h).
TEST(DiskDeviceList, ListsNumberedDisksWithTheirVolumes) {
    auto topo = scene();
    std::vector<platform::DiskInfo> disks;
    for (const auto& d : topo.devices) disks.insert(disks.end(), d.disks.begin(), d.disks.end());
    // An ATA disk with no USB device is put first to show that the list keeps disks off USB as
    // well.
    platform::DiskInfo internal = disk(0, 0, "/dev/sda", "", {volume("/dev/sda1", "/", 0)});
    internal.bus = platform::DiskBus::Ata;
    disks.insert(disks.begin(), internal);
    disks.push_back(
        disk(5, 0, "/dev/sdf", "",
             {volume("/dev/sdf1", "/media/u/Stick", 5, platform::VolumeMedium::Removable),
              volume("/dev/sdf2", "/media/u/Disc", 5, platform::VolumeMedium::CdRom)}));
    DiskDeviceList list;
    list.EnumerateFrom(disks, topo.devices);
    std::vector<int> numbers;
    size_t pos = 0;
    DiskNode node;
    ASSERT_TRUE(list.GetFirstDisk(pos));
    while (list.GetNextDisk(pos, node)) numbers.push_back(node.physicalNumber);
    // The unnumbered disk and the CD-ROM unit are left out; later disks stay.
    EXPECT_EQ(numbers, (std::vector<int>{0, 2, 1, 7, 8, 9, 3, 5}));
    // The stick's CD-ROM volume is dropped, which matches what FirstVolumeRoot returns for drive
    // 5.
    const DiskNode& stick = list.disks().back();
    ASSERT_EQ(stick.volumes.size(), 1u);  // a CD-ROM medium is no volume of the drive
    EXPECT_EQ(stick.volumes[0].root, "/media/u/Stick/");
    EXPECT_EQ(stick.volumes[0].driveType, kDriveRemovable);
    EXPECT_EQ(stick.volumes[0].root, FirstVolumeRoot(5, disks));
    // Index 6 is disk 3, the SSD's numbered disk, which comes after 0, 2, 1, 7, 8 and 9.
    const DiskNode& ssd = list.disks()[6];
    EXPECT_EQ(ssd.portInterfacePath, "1-4");
    // The port number appears as four zero-padded digits, so port 4 gives "0004".
    EXPECT_EQ(ssd.portLocationInformation, "Port_#0004.Hub_#0001");
    EXPECT_EQ(ssd.portDeviceInstanceId, "sdd");
    ASSERT_EQ(ssd.volumes.size(), 2u);
    size_t vpos = 0;
    DiskVolumeNode vol;
    ASSERT_TRUE(DiskDeviceList::GetNextVolume(ssd, vpos, vol));
    EXPECT_EQ(vol.root, "/media/u/Vault/");
    EXPECT_EQ(vol.physicalNumber, 3);
    // The ATA disk has no USB device, so its interface path is its device path.
    EXPECT_EQ(list.disks().front().portInterfacePath, "/dev/sda");
}

// One rule for a drive's volume wherever it is looked for: the first mounted
// one, fixed or removable medium, never a CD-ROM's; the CD-ROM area's is the
// first mounted CD-ROM volume.
TEST(DriveVolumes, TheFirstMountedVolumeOfEachKind) {
    const auto vol = [](const char* root, uint32_t type) {
        UsbVolumeNode v;
        v.root = root;
        v.driveType = type;
        return v;
    };
    struct Case {
        const char* what;
        std::vector<UsbVolumeNode> volumes;
        const char* data;
        const char* cdrom;
    } cases[] = {
        {"two of each kind",
         {vol("/m/cd1/", kDriveCdRom), vol("/m/a/", kDriveFixed), vol("/m/cd2/", kDriveCdRom),
          vol("/m/b/", kDriveFixed)},
         "/m/a/",
         "/m/cd1/"},
        {"removable before fixed",
         {vol("/m/r/", kDriveRemovable), vol("/m/f/", kDriveFixed)},
         "/m/r/",
         ""},
        {"unmounted ones passed over",
         {vol("", kDriveFixed), vol("", kDriveCdRom), vol("/m/f/", kDriveFixed),
          vol("/m/cd/", kDriveCdRom)},
         "/m/f/",
         "/m/cd/"},
        {"none", {}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FirstVolumeRoot(c.volumes), c.data);
        EXPECT_EQ(FirstCdRomRoot(c.volumes), c.cdrom);
    }

    auto topo = scene();
    std::vector<platform::DiskInfo> disks;
    for (const auto& d : topo.devices) disks.insert(disks.end(), d.disks.begin(), d.disks.end());
    disks.push_back(
        disk(5, 0, "/dev/sdf", "",
             {volume("/dev/sdf1", "/media/u/Stick", 5, platform::VolumeMedium::Removable)}));
    const struct {
        const char* root;
        int drive;
    } roots[] = {{"/media/u/Vault/", 3},
                 {"/media/u/Vault", 3},
                 {"/media/u/SD/", 2},
                 {"/media/u/Stick/", 5},
                 {"/media/u/TOOL/", -1},
                 {"/media/u/", -1},
                 {"", -1}};
    // A root matches with or without its trailing slash. A volume of an unnumbered disk, a
    // directory above the mount points, or an empty root gives -1.
    for (const auto& r : roots) EXPECT_EQ(DriveOfVolumeRoot(disks, r.root), r.drive) << r.root;
    EXPECT_EQ(FirstVolumeRoot(5, disks), "/media/u/Stick/");
}

}  // namespace sealcore
