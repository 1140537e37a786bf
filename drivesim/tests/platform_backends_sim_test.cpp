// The platform layer's simulated backends: storage beyond the pass-through
// (raw sectors, volumes, exclusive use, miniport blocks), enumeration and
// the device watch, on a simulator root named by DRIVESIM_ROOT.
#include <poll.h>

#include <cstring>
#include <fstream>

#include "platform/device_watch.h"
#include "platform/enumeration.h"
#include "sim_fixture.h"

namespace simtest {
namespace {

using platform::DeviceEventKind;

// The fixture drive is a password-protected second-edition unit labelled Vault, so each test
// starts with it locked and with no volume mounted.
class Backends : public SimDrive {
  protected:
    drivesim::DriveSpec spec() override {
        drivesim::DriveSpec s;
        s.password = "pw";
        s.productId = drivesim::kProductSecondEdition;
        s.label = "Vault";
        return s;
    }

    // Succeeds only when the password command is good and bit 0 of byte 10 of status() is clear
    // afterwards.
    bool unlock() { return passwordCommand(0, "pw").good() && !(status()[10] & 1); }

    std::vector<platform::DeviceEvent> waitForEvents(platform::DeviceWatch& w) {
        std::vector<platform::DeviceEvent> all;
        // The watch wakes on every state write; collect until a quiet moment.
        for (int i = 0; i < 20; ++i) {
            pollfd p{w.fd(), POLLIN, 0};
            // The first poll waits up to 2 s for anything. Once events have come, each further
            // round waits 50 ms. A timeout or poll error ends the loop, and there are at most 20
            // rounds.
            if (poll(&p, 1, all.empty() ? 2000 : 50) <= 0) break;
            auto more = w.takeEvents();
            all.insert(all.end(), more.begin(), more.end());
        }
        return all;
    }
};

TEST_F(Backends, TheLockedVolumeIsAbsentFromEnumerationUntilUnlock) {
    auto disks = platform::listDisks();
    ASSERT_TRUE(disks.ok()) << disks.status.message;
    // A locked drive still lists two disks: the data disk on LUN 0 and the CD unit on LUN 1, which
    // has no drive number (-1) and 2048-byte sectors.
    ASSERT_EQ(2u, disks.value.size());
    const auto& data = disks.value[0];
    EXPECT_EQ(drive->info().number, data.driveNumber);
    EXPECT_EQ(platform::DiskBus::Usb, data.bus);
    EXPECT_EQ(0, data.lun);
    EXPECT_TRUE(data.volumes.empty());
    const auto& cd = disks.value[1];
    EXPECT_TRUE(cd.cdrom);
    EXPECT_EQ(-1, cd.driveNumber);
    EXPECT_EQ(1, cd.lun);
    EXPECT_EQ(2048u, cd.logicalSectorSize);

    ASSERT_TRUE(unlock());
    disks = platform::listDisks();
    ASSERT_TRUE(disks.ok());
    ASSERT_EQ(1u, disks.value[0].volumes.size());
    const auto& v = disks.value[0].volumes[0];
    EXPECT_EQ(drive->mountPoint(), v.mountPoint);
    EXPECT_EQ("exfat", v.fsType);
    EXPECT_EQ("Vault", v.label);
    EXPECT_EQ(platform::VolumeMedium::Fixed, v.medium);
    // The volume is the capacity minus the 1 MiB that precedes its partition.
    EXPECT_EQ(1000204886016ull - (1u << 20), v.sizeBytes);
    EXPECT_GT(v.freeBytes, 0u);
    EXPECT_LT(v.freeBytes, v.sizeBytes);
    EXPECT_TRUE(std::filesystem::is_directory(v.mountPoint));
    // None of the simulated disks is the system disk.
    EXPECT_EQ(-1, platform::systemDriveNumber());
}

TEST_F(Backends, UsbTopologyDescribesTheDevice) {
    auto t = platform::usbTopology();
    ASSERT_TRUE(t.ok());
    ASSERT_EQ(1u, t.value.controllers.size());
    ASSERT_EQ(1u, t.value.hubs.size());
    ASSERT_EQ(1u, t.value.devices.size());
    const auto& u = t.value.devices[0];
    EXPECT_EQ(0x21C4, u.vendorId);
    EXPECT_EQ(0x00C1, u.productId);
    EXPECT_EQ(0x0320, u.bcdUsb);
    EXPECT_EQ(platform::UsbSpeed::SuperPlus, u.speed);
    EXPECT_EQ("Veltro Corvi", u.product);
    EXPECT_EQ(drive->info().serial, u.serial);
    int n = drive->info().number;
    EXPECT_EQ(1, u.portPath[0]);
    EXPECT_EQ(n, u.portPath[1]);
    EXPECT_EQ(0xFF, u.portPath[2]);
    // The drive sits on the hub port numbered by its drive number, so port n is at index n - 1 of
    // the hub's ports.
    const auto& port = t.value.hubs[0].ports[size_t(n - 1)];
    EXPECT_EQ(platform::UsbPort::Holds::Device, port.holds);
    ASSERT_EQ(2u, u.disks.size());
    EXPECT_EQ(n, u.disks[0].driveNumber);

    // Ejecting pulls the drive: it leaves the topology and its disk is gone.
    ASSERT_TRUE(platform::ejectUsbDevice(u.id).ok());
    // After the eject the drive's number no longer opens, and a second eject of the same id fails.
    EXPECT_TRUE(platform::usbTopology().value.devices.empty());
    EXPECT_FALSE(platform::openDisk(n).ok());
    EXPECT_FALSE(platform::ejectUsbDevice(u.id).ok());
}

TEST_F(Backends, RawSectorsRefusedWhileLockedThenReadBack) {
    Bytes data(3 * 512, 0x6B);
    // Raw writes are refused with EACCES while the drive is locked.
    auto s = disk->writeAt(4096, data.data(), data.size());
    EXPECT_EQ(EACCES, s.error);
    ASSERT_TRUE(unlock());
    ASSERT_TRUE(disk->writeAt(4096, data.data(), data.size()).ok());
    Bytes back(data.size());
    ASSERT_TRUE(disk->readAt(4096, back.data(), back.size()).ok());
    EXPECT_EQ(data, back);
    // An offset of 100 is not a multiple of the 512-byte sector, so the read gets EINVAL.
    EXPECT_EQ(EINVAL, disk->readAt(100, back.data(), 512).error);
    EXPECT_EQ(1000204886016ull, disk->capacityBytes().value);
    EXPECT_EQ(512u, disk->logicalSectorSize().value);

    // The volume's sectors begin where its partition does.
    auto volume = platform::openVolume(drive->mountPoint().string() + "/");
    ASSERT_TRUE(volume.ok()) << volume.status.message;
    EXPECT_EQ(platform::DeviceKind::Volume, volume.value->kind());
    EXPECT_EQ(disk->driveNumber(), volume.value->driveNumber());
    Bytes first(512);
    std::memset(first.data(), 0x11, 512);
    ASSERT_TRUE(volume.value->writeAt(0, first.data(), 512).ok());
    Bytes viaDisk(512);
    // Volume offset 0 maps to disk byte 1 MiB (1 << 20), where the partition begins.
    ASSERT_TRUE(disk->readAt(1u << 20, viaDisk.data(), 512).ok());
    EXPECT_EQ(first, viaDisk);
}

TEST_F(Backends, ARawReadMayHitAnInjectedFault) {
    ASSERT_TRUE(unlock());
    drivesim::Fault f;
    f.kind = "read";
    // A failCount of 1 makes only the next read fail (sense key 3, ASC 0x11), which shows as EIO.
    // The read after it succeeds.
    f.failCount = 1;
    f.sense = Sense{3, 0x11, 0};
    ASSERT_TRUE(drive->addFault(f));
    Bytes b(512);
    EXPECT_EQ(EIO, disk->readAt(0, b.data(), 512).error);
    EXPECT_TRUE(disk->readAt(0, b.data(), 512).ok());
}

TEST_F(Backends, TriesRepeatAFailedCommandUpToTheCount) {
    drivesim::Fault f;
    f.kind = "inquiry";
    f.failCount = 2;
    ASSERT_TRUE(drive->addFault(f));
    Bytes cdb = {0x12, 0, 0, 0, 36, 0};
    Bytes buf(36);
    platform::ScsiRequest req =
        scsiRequest(cdb, platform::Direction::FromDevice, buf.data(), buf.size());
    // With failCount 2 and four tries allowed, two failures and then one success use 3 tries.
    req.tries = 4;
    auto r = disk->scsi(req);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(3, r.triesUsed);
    EXPECT_EQ(36u, r.transferred);
    // Sense arrives raw and reduced.
    ASSERT_TRUE(drive->addFault(f));
    // With the fault armed again, one try fails with status 0x02. senseValue packs key, ASC and
    // ASCQ into 24 bits (0x044400: key 4, ASC 0x44, ASCQ 0), next to the raw 18-byte fixed-format
    // sense that starts with 0x70.
    req.tries = 1;
    r = disk->scsi(req);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(0x02, r.status);
    EXPECT_EQ(0x044400u, r.senseValue());
    ASSERT_EQ(18u, r.sense.size());
    EXPECT_EQ(0x70, r.sense[0]);
}

TEST_F(Backends, ExclusiveUseUnmountsAndOneHolderAtATime) {
    ASSERT_TRUE(unlock());
    auto other = platform::openDisk(disk->driveNumber());
    ASSERT_TRUE(other.ok());
    // Taking the lock unmounts the volume. Its folder disappears, yet the listing still shows the
    // volume, with an empty mount point.
    ASSERT_TRUE(disk->lockExclusive().ok());
    EXPECT_FALSE(std::filesystem::exists(drive->mountPoint()));
    auto listed = platform::listDisks();
    ASSERT_EQ(1u, listed.value[0].volumes.size());
    EXPECT_TRUE(listed.value[0].volumes[0].mountPoint.empty());
    // A second handle gets EBUSY while the first holds the lock, and it may take the lock once the
    // first lets go.
    EXPECT_EQ(EBUSY, other.value->lockExclusive().error);
    ASSERT_TRUE(disk->unlockExclusive().ok());
    EXPECT_TRUE(std::filesystem::is_directory(drive->mountPoint()));
    EXPECT_TRUE(other.value->lockExclusive().ok());
    other.value.reset();  // letting go of the handle ends exclusive use
    // Once the handle is released, the volume is mounted again.
    EXPECT_TRUE(std::filesystem::is_directory(drive->mountPoint()));
}

TEST_F(Backends, VolumeLabelAndPartitionWipe) {
    ASSERT_TRUE(unlock());
    auto volume = platform::openVolume(drive->mountPoint());
    ASSERT_TRUE(volume.ok());
    ASSERT_TRUE(volume.value->setVolumeLabel("Renamed").ok());
    EXPECT_EQ("Renamed", platform::listDisks().value[0].volumes[0].label);
    EXPECT_EQ(EINVAL, disk->setVolumeLabel("x").error);  // not a volume, as on Linux

    Bytes ones(512, 0xFF);
    // The last sector starts 512 bytes before the 1000204886016-byte capacity.
    uint64_t lastSector = 1000204886016ull - 512;
    ASSERT_TRUE(disk->writeAt(0, ones.data(), 512).ok());
    ASSERT_TRUE(disk->writeAt(lastSector, ones.data(), 512).ok());
    ASSERT_TRUE(disk->writeAt(40 * 512, ones.data(), 512).ok());
    // The checks below show the first and last sectors zeroed while sector 40 keeps its 0xFF.
    ASSERT_TRUE(disk->wipePartitionTables().ok());
    Bytes b(512);
    ASSERT_TRUE(disk->readAt(0, b.data(), 512).ok());
    EXPECT_EQ(Bytes(512, 0), b);
    ASSERT_TRUE(disk->readAt(lastSector, b.data(), 512).ok());
    EXPECT_EQ(Bytes(512, 0), b);
    ASSERT_TRUE(disk->readAt(40 * 512, b.data(), 512).ok());
    EXPECT_EQ(ones, b);  // the data between stays
    EXPECT_TRUE(disk->rereadPartitions().ok());
}

Bytes nvmeMiniBlock(uint8_t opcode, uint32_t nsid, uint32_t cdw10, uint32_t direction,
                    uint32_t length) {
    // The block layout as written: header length 28 at 0, signature at 4, control code at 16, size
    // after the 28-byte header at 24, the 64-byte command from 52, direction at 132, data length
    // at 140, total size at 148, data from 152.
    Bytes b(152 + length, 0);
    putLe32(&b[0], 28);
    std::memcpy(&b[4], "NvmeMini", 8);
    putLe32(&b[12], 30);
    putLe32(&b[16], 0xE0002000);
    putLe32(&b[24], uint32_t(b.size() - 28));
    b[52] = opcode;
    putLe32(&b[52 + 4], nsid);
    putLe32(&b[52 + 40], cdw10);
    putLe32(&b[132], direction);
    putLe32(&b[140], length);
    putLe32(&b[148], uint32_t(b.size()));
    return b;
}

TEST_F(Backends, MiniportBlocksCarryNvmeCommands) {
    Bytes b = nvmeMiniBlock(0x06, 0, 1, 2, 4096);  // Identify controller
    auto r = disk->miniport(platform::MiniportRoute::NvmeMini, b.data(), 153, b.size());
    ASSERT_TRUE(r.ok);
    // A zero return code at offset 20 and a zero status (bits 17 and up of the completion dword at
    // 116 + 12) mean success, and the Identify data lands at 152.
    EXPECT_EQ(0u, le32(&b[20]));
    EXPECT_EQ(0u, le32(&b[116 + 12]) >> 17);
    EXPECT_EQ("KRV10B07", std::string(b.begin() + 152 + 64, b.begin() + 152 + 72));

    Bytes bad = nvmeMiniBlock(0x06, 9, 0, 2, 4096);  // no namespace 9
    // The call itself succeeds, while the block reports the failure with a nonzero code at offset
    // 20.
    ASSERT_TRUE(disk->miniport(platform::MiniportRoute::NvmeMini, bad.data(), 153, bad.size()).ok);
    EXPECT_NE(0u, le32(&bad[20]));

    // IntelNvm: command at 32, completion at 96, data at 164.
    Bytes intel(164 + 512, 0);
    putLe32(&intel[0], 28);
    std::memcpy(&intel[4], "IntelNvm", 8);
    putLe32(&intel[16], 0xF0002808);
    intel[32] = 0x02;  // Get Log Page
    putLe32(&intel[32 + 4], 0xFFFFFFFF);
    putLe32(&intel[32 + 40], 2 | (127u << 16));
    // Offsets 116 and 120 give where the data starts (164) and its length (512).
    putLe32(&intel[116], 164);
    putLe32(&intel[120], 512);
    ASSERT_TRUE(
        disk->miniport(platform::MiniportRoute::IntelNvm, intel.data(), intel.size(), intel.size())
            .ok);
    // Bytes 1-2 of the health log hold the temperature, 311 kelvin.
    EXPECT_EQ(311, intel[164 + 1] | intel[164 + 2] << 8);

    // An all-zero block has no header length or signature and is refused with EINVAL.
    Bytes garbage(200, 0);
    EXPECT_EQ(
        EINVAL,
        disk->miniport(platform::MiniportRoute::NvmeMini, garbage.data(), 200, 200).systemError);
}

TEST_F(Backends, DeviceWatchSeesArrivalUnlockAndRemoval) {
    auto watch = platform::openDeviceWatch();
    ASSERT_TRUE(watch.ok()) << watch.status.message;
    auto& w = *watch.value;
    // A fresh watch has no events waiting.
    EXPECT_TRUE(w.takeEvents().empty());

    ASSERT_TRUE(unlock());
    auto events = waitForEvents(w);
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(DeviceEventKind::VolumeAdded, events[0].kind);
    EXPECT_EQ(drive->mountPoint(), events[0].mountPoint);

    drivesim::DriveSpec second;
    // A new drive e with the default spec shows up as two disk arrivals and then its volume at
    // e/volume.
    ASSERT_TRUE(drivesim::createDrive(root(), "e", second));
    events = waitForEvents(w);
    ASSERT_EQ(3u, events.size());
    EXPECT_EQ(DeviceEventKind::DiskAdded, events[0].kind);
    EXPECT_EQ(DeviceEventKind::DiskAdded, events[1].kind);
    EXPECT_EQ(DeviceEventKind::VolumeAdded, events[2].kind);
    EXPECT_EQ(root() / "e" / "volume", events[2].mountPoint);

    // Detaching the fixture drive removes its volume and both its disks.
    ASSERT_TRUE(drive->detach());
    events = waitForEvents(w);
    ASSERT_EQ(3u, events.size());
    EXPECT_EQ(DeviceEventKind::VolumeRemoved, events[0].kind);  // removals: volume first
    EXPECT_EQ(DeviceEventKind::DiskRemoved, events[1].kind);
    EXPECT_EQ(DeviceEventKind::DiskRemoved, events[2].kind);

    // Removing e also gives three events.
    ASSERT_TRUE(drivesim::removeDrive(root(), "e"));
    events = waitForEvents(w);
    EXPECT_EQ(3u, events.size());
}

// Disks and volumes open as the scene is now, also after a drive went and
// another took its name or its number since the last look.
TEST(SimRoot, OpensTheDriveThereNowAfterRemovalAndReuse) {
    // DRIVESIM_ROOT points the platform at a fresh folder for the scope of this test.
    TestFolder tmp;
    const auto root = tmp.path() / "drives";
    ScopedEnv env("DRIVESIM_ROOT", root.string());
    auto make = [&](const std::string& name, const std::string& serial) {
        drivesim::DriveSpec s;
        s.serial = serial;
        std::string error;
        ASSERT_TRUE(drivesim::createDrive(root, name, s, &error)) << error;
    };
    // Finds the drive number of the named drive's data disk, skipping its CD unit, or returns -1.
    auto numberOf = [](const std::string& name) {
        auto disks = platform::listDisks();
        for (const auto& d : disks.value)
            if (d.device == name && !d.cdrom) return d.driveNumber;
        return -1;
    };
    // Gives the name of the drive opened under a number, or "error" followed by the errno.
    auto openedName = [](int number) {
        auto disk = platform::openDisk(number, platform::Access::Read);
        return disk ? disk.value->name() : "error " + std::to_string(disk.status.error);
    };
    make("a", "KRE20240000000001");
    make("b", "KRE20240000000002");
    const int a = numberOf("a");
    const int b = numberOf("b");
    ASSERT_NE(-1, a);
    ASSERT_NE(-1, b);
    EXPECT_EQ("a", openedName(a));
    EXPECT_EQ("b", openedName(b));

    ASSERT_TRUE(drivesim::removeDrive(root, "a"));
    // Once a is removed, its number opens nothing and gives ENOENT.
    EXPECT_EQ("error " + std::to_string(ENOENT), openedName(a));
    make("c", "KRE20240000000003");  // takes the smallest free number, a's
    EXPECT_EQ("c", openedName(a));
    // The new a takes another free number, and each name must open under the number the listing
    // gives it now.
    make("a", "KRE20240000000004");
    for (const char* name : {"a", "b", "c"}) {
        SCOPED_TRACE(name);
        const int n = numberOf(name);
        ASSERT_NE(-1, n);
        EXPECT_EQ(name, openedName(n));
        // Also as the libraries name a mount point, with a trailing '/'.
        const std::string mount = (root / name / "volume").string();
        for (const std::string& at : {mount, mount + "/"}) {
            auto volume = platform::openVolume(at, platform::Access::Read);
            ASSERT_TRUE(volume.ok()) << at << ": " << volume.status.message;
            // The volume's name begins with the letter of its drive.
            EXPECT_EQ(name, volume.value->name().substr(0, 1)) << at;
        }
    }
}

// A removal killed between taking the folder out of sight and deleting it
// leaves the old folder under another name; a drive made again under the
// name is the new drive for a process that looked at the old one before.
TEST(SimRoot, ADriveMadeAgainAfterARemovalCutShortIsTheNewOne) {
    TestFolder tmp;
    const auto root = tmp.path() / "drives";
    ScopedEnv env("DRIVESIM_ROOT", root.string());
    auto make = [&](uint16_t productId, const std::string& serial) {
        drivesim::DriveSpec s;
        s.productId = productId;
        s.serial = serial;
        std::string error;
        ASSERT_TRUE(drivesim::createDrive(root, "a", s, &error)) << error;
    };
    auto seen = [] {
        auto t = platform::usbTopology();
        EXPECT_TRUE(t.ok()) << t.status.message;
        return t.value.devices.size() == 1
                   ? std::make_pair(t.value.devices[0].productId, t.value.devices[0].serial)
                   : std::make_pair(uint16_t(0), std::string("no single device"));
    };
    make(drivesim::kProductFirstEdition, "KRE20240000000001");
    EXPECT_EQ(std::make_pair(drivesim::kProductFirstEdition, std::string("KRE20240000000001")),
              seen());

    // What `drivesim remove a` killed after its rename leaves behind.
    std::filesystem::rename(root / "a", root / ".a.removed.cut");
    // The hidden leftover folder is not counted: the topology shows exactly one device, the new
    // one, and disk 1 opens as a.
    make(drivesim::kProductSecondEdition, "KRH20240000000002");
    EXPECT_EQ(std::make_pair(drivesim::kProductSecondEdition, std::string("KRH20240000000002")),
              seen());
    auto disk = platform::openDisk(1, platform::Access::Read);
    ASSERT_TRUE(disk.ok()) << disk.status.message;
    EXPECT_EQ("a", disk.value->name());
}

TEST(SimRoot, AMissingRootIsReportedNotInvented) {
    TestFolder tmp;
    // The root points at a folder that does not exist.
    ScopedEnv env("DRIVESIM_ROOT", (tmp.path() / "absent").string());
    auto disks = platform::listDisks();
    EXPECT_FALSE(disks.ok());
    EXPECT_EQ(ENOENT, disks.status.error);
    EXPECT_FALSE(platform::openDeviceWatch().ok());
    // Listing fails with ENOENT and opening the watch fails, and neither creates the root.
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "absent"));
}

}  // namespace
}  // namespace simtest
