// The pass-through and the USB enumeration against simulated drives, with the
// real command bytes going through the platform storage service.
#include <gtest/gtest.h>

#if __has_include("drivesim/drive.h")  // the simulator is part of the tree
#include "device/bridge/drive_session.h"
#include "device/discovery/drive_volumes.h"
#include "device/discovery/enum_usb.h"
#include "device/transport/drive_commands.h"
#include "device/transport/scsi_pass_through.h"
#include "drivesim/drive.h"
#include "platform/enumeration.h"
#include "testsupport/test_folder.h"

namespace sealcore {

namespace {

// Words 10-19 (serial), 23-26 (firmware), 27-46 (model) of IDENTIFY DEVICE.
std::string ataText(const uint8_t* id, int firstWord, int words) {
    // Each 16-bit word of the identify block holds two characters with the first in its high byte,
    // so each pair is swapped on the way out; the trailing spaces that pad the field are dropped,
    // such as the seven after a 13-character serial in a 20-byte field.
    std::string s;
    for (int w = firstWord; w < firstWord + words; ++w) {
        s += static_cast<char>(id[2 * w + 1]);
        s += static_cast<char>(id[2 * w]);
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Words 100 to 103 hold the sector count lowest word first; the loop starts at word 103 and shifts
// each lower word in below, each word itself little-endian.
uint64_t ataSectors(const uint8_t* id) {
    uint64_t v = 0;
    for (int w = 103; w >= 100; --w) v = v << 16 | (uint64_t(id[2 * w + 1]) << 8 | id[2 * w]);
    return v;
}

class SimDrives : public ::testing::Test {
  protected:
    void SetUp() override {
        // DRIVESIM_ROOT points the platform layer at this test's own folder, so the drives created
        // here are the ones enumerated; env_ keeps it set until the fixture is destroyed.
        env_ = std::make_unique<ScopedEnv>("DRIVESIM_ROOT", root_.path().string());
        // Every test program carries the simulated drives.
        auto probe = platform::usbTopology();
        ASSERT_TRUE(probe.ok()) << probe.status.message;
    }

    // Creates the drive, then opens it to read back the info the simulator filled in, such as its
    // number, model and firmware; on any failure the EXPECT records it and an empty info comes
    // back.
    drivesim::DriveInfo create(const std::string& name, drivesim::DriveSpec spec = {}) {
        std::string error;
        EXPECT_TRUE(drivesim::createDrive(root_.path(), name, spec, &error)) << error;
        auto drive = drivesim::Drive::open(root_.path(), name, &error);
        EXPECT_TRUE(drive) << error;
        return drive ? drive->info() : drivesim::DriveInfo{};
    }

    // A fresh handle each call; tests use it to add or clear faults and read attachment state
    // while the disk handle stays open.
    std::unique_ptr<drivesim::Drive> open(const std::string& name) {
        return drivesim::Drive::open(root_.path(), name);
    }

    TestFolder root_;
    std::unique_ptr<ScopedEnv> env_;
};

}  // namespace

// Both ATA routes must return the same identify data, decoded against the simulator's info; the
// sector count from words 100 to 103 must equal capacityBytes / 512.
TEST_F(SimDrives, IdentifyThroughTheAtaRoutes) {
    drivesim::DriveSpec spec;
    spec.serial = "KRE0123456789";
    const auto info = create("a", spec);
    auto disk = OpenPhysicalDrive(info.number);
    ASSERT_TRUE(disk);
    for (uint8_t path : {kPathSat, kPathAtaDirect}) {
        uint8_t id[512] = {};
        DriveHandle h{disk.get(), disk.get(), path, 30};
        ASSERT_TRUE(IdentifyDevice(h, id, 0, 0)) << int(path);
        EXPECT_EQ(ataText(id, 10, 10), "KRE0123456789") << int(path);
        EXPECT_EQ(ataText(id, 23, 4), info.firmwareVersion) << int(path);
        EXPECT_EQ(ataText(id, 27, 20), info.model) << int(path);
        EXPECT_EQ(ataSectors(id), info.capacityBytes / 512) << int(path);
    }
    // A drive that refuses the command: both routes report it.
    for (uint8_t path : {kPathSat, kPathAtaDirect}) {
        drivesim::Fault fault;
        fault.kind = "identify";
        fault.failCount = 4;  // route 0 tries four times
        fault.sense = drivesim::sense::kInternalTargetFailure;
        // Each fault is cleared after its route, so the second route meets a fresh fault with its
        // full count rather than what the first left over.
        ASSERT_TRUE(open("a")->addFault(fault));
        uint8_t id[512] = {};
        DriveHandle h{disk.get(), disk.get(), path, 30};
        EXPECT_FALSE(IdentifyDevice(h, id, 0, 0)) << int(path);
        open("a")->clearFaults();
    }
}

TEST_F(SimDrives, IdentifyThroughTheStorageRoute) {
    const auto info = create("n");
    auto disk = OpenPhysicalDrive(info.number);
    ASSERT_TRUE(disk);
    DriveHandle h{disk.get(), disk.get(), kPathNvmeStorage, 30};
    std::vector<uint8_t> id(4096);
    ASSERT_TRUE(IdentifyDevice(h, id.data(), 1, 0));
    // Identify Controller: serial number at bytes 4-23, model at 24-63.
    std::string serial(id.begin() + 4, id.begin() + 24);
    // The serial field is 20 bytes and padded, so only the first serial.size() bytes are compared.
    EXPECT_EQ(serial.substr(0, info.serial.size()), info.serial);
}

TEST_F(SimDrives, MiniportRoutesAreServedBySimulation) {
    const auto info = create("m");
    auto disk = OpenPhysicalDrive(info.number);
    ASSERT_TRUE(disk);
    // The two miniport routes use the same IdentifyDevice call and must yield the serial at bytes
    // 4 to 23 as the storage route does.
    for (uint8_t path : {kPathNvmeMini, kPathIntelNvm}) {
        std::vector<uint8_t> id(4096);
        DriveHandle h{disk.get(), disk.get(), path, 30};
        ASSERT_TRUE(IdentifyDevice(h, id.data(), 1, 0)) << int(path);
        std::string serial(id.begin() + 4, id.begin() + 24);
        EXPECT_EQ(serial.substr(0, info.serial.size()), info.serial) << int(path);
    }
}

TEST_F(SimDrives, CapacityOfLargeDrivesDoesNotWrap) {
    drivesim::DriveSpec spec;
    // 7814037168 exceeds 2^32 = 4294967296, so a count cut to 32 bits would read 3519069872.
    spec.capacityBytes = 4000787030016ull;  // 7814037168 sectors: past the 10-byte form
    const auto info = create("big", spec);
    auto disk = OpenPhysicalDrive(info.number);
    ASSERT_TRUE(disk);
    uint64_t sectors = 0;
    uint32_t block = 0;
    ASSERT_TRUE(ScsiReadCapacity10(disk.get(), &sectors, &block));
    EXPECT_EQ(sectors, 7814037168ull);
    EXPECT_EQ(block, 512u);
}

TEST_F(SimDrives, ReadWriteAndFaults) {
    const auto info = create("rw");
    auto disk = OpenPhysicalDrive(info.number);
    ASSERT_TRUE(disk);
    std::vector<uint8_t> out(130 * 512), in(130 * 512);
    // The cast keeps the low byte of i * 7, a repeating pattern over the 130 sectors of 512 bytes
    // that shows misplaced data on comparison.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(ScsiWrite10(disk.get(), 2048, out.data(), 130, false, 20, 1));  // direct form
    ASSERT_TRUE(ScsiRead10(disk.get(), 2048, in.data(), 130, false, 20, 1));
    EXPECT_EQ(in, out);
    drivesim::Fault fault;
    fault.kind = "read";
    fault.failCount = 1;
    // With failCount 1 only the next read fails, with a nonzero sense value; the identical read
    // right after must succeed, so the fault is used up and the drive is still ready.
    ASSERT_TRUE(open("rw")->addFault(fault));
    EXPECT_FALSE(ScsiRead10(disk.get(), 0, in.data(), 1, false, 20, 1));
    EXPECT_NE(disk->lastScsiResult().senseValue(), 0u);
    EXPECT_TRUE(ScsiRead10(disk.get(), 0, in.data(), 1, false, 20, 1));
    EXPECT_TRUE(ScsiTestUnitReady(disk.get()));
}

// Every listed node must show the same vendor and USB version, a port path, hub and port; the node
// for the first drive, found by disk number, must carry its own product id, manufacturer and a
// volume root ending in '/'.
TEST_F(SimDrives, UsbEnumerationListsAndEjects) {
    drivesim::DriveSpec first;
    first.productId = drivesim::kProductSecondEdition;
    const auto a = create("a", first);
    const auto b = create("b");
    CEnumUSB usb;
    ASSERT_TRUE(usb.Enumerate(true));
    auto devices = CEnumUSB::Devices();
    ASSERT_EQ(devices.size(), 2u);
    const UsbDeviceNode* nodeA = nullptr;
    for (const auto& n : devices) {
        if (n.diskNumbers[0] == a.number) nodeA = &n;
        EXPECT_EQ(n.vendorId, 0x21C4);
        EXPECT_EQ(n.usbVersion, 0x0320);
        EXPECT_NE(n.portPath[0], 0xFF);
        EXPECT_GT(n.portNumber, 0u);
        EXPECT_FALSE(n.hubPath.empty());
        EXPECT_EQ(n.foundBy, 1);
    }
    ASSERT_NE(nodeA, nullptr);
    EXPECT_EQ(nodeA->productId, 0x00C1);
    EXPECT_EQ(nodeA->manufacturer, a.usbManufacturer);
    ASSERT_FALSE(nodeA->volumes.empty());
    ASSERT_TRUE(a.volume);
    std::string root = a.volume->mountPoint.string();
    // A slash is added when missing, to match the form in which the enumerator reports volume
    // roots.
    if (root.back() != '/') root += '/';
    EXPECT_EQ(nodeA->volumes.front().root, root);
    EXPECT_EQ(FirstVolumeRoot(a.number), root);

    const UsbPortPath pathA = nodeA->portPath;
    // Ejecting by port path detaches only drive a: its disk can no longer be opened, and a new
    // enumeration lists only b.
    ASSERT_TRUE(CEnumUSB::EjectByDiskNumber(0, &pathA, true));
    EXPECT_FALSE(open("a")->info().attached);
    EXPECT_TRUE(open("b")->info().attached);
    EXPECT_EQ(OpenPhysicalDrive(a.number), nullptr);

    ASSERT_TRUE(usb.Enumerate(true));
    ASSERT_EQ(CEnumUSB::GetDeviceCount(), 1u);
    EXPECT_EQ(CEnumUSB::Devices()[0].diskNumbers[0], b.number);
    // A device that is gone cannot be ejected again.
    EXPECT_FALSE(CEnumUSB::EjectByDiskNumber(0, &pathA, true));
}

// A device pulled after the list was read: the eject says what the system
// answered.
TEST_F(SimDrives, AnEjectTheSystemRefusesSaysWhy) {
    const auto a = create("a");
    CEnumUSB usb;
    ASSERT_TRUE(usb.Enumerate(true));
    ASSERT_EQ(CEnumUSB::GetDeviceCount(), 1u);
    // The node is copied so the test keeps its port path and device node for the eject below.
    const UsbDeviceNode node = CEnumUSB::Devices()[0];
    ASSERT_EQ(node.diskNumbers[0], a.number);
    // The drive is detached without going through the enumerator, so the eject meets a missing
    // device and must return ENOENT with the device node named in its message.
    ASSERT_TRUE(open("a")->detach());
    const platform::Status s = CEnumUSB::EjectByDiskNumber(0, &node.portPath, true);
    EXPECT_EQ(s.error, ENOENT);
    EXPECT_NE(s.message.find("no simulated USB device " + node.deviceNode), std::string::npos)
        << s.message;
}

}  // namespace sealcore

#endif
