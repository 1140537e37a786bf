// The Linux storage backend on a fake /dev and sysfs: disks are regular files,
// block ioctls, mount and umount are scripted.
#include "storage/storage_linux.h"

#include <gtest/gtest.h>
#include <linux/fs.h>
#include <scsi/sg.h>

#include <cstring>
#include <fstream>

#include "helpers/answering_volume.h"
#include "helpers/fake_system.h"
#include "storage/partition_wipe.h"
#include "testsupport/test_folder.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

constexpr uint64_t kMiB = 1 << 20;

// A fake system with USB disk sdb of 8 MiB carrying sdb1 (4 MiB, 8:17) and sdb2 (2 MiB, 8:18),
// plus unit sr0 on the same USB target as LUN 1. Each of the three has a mounted volume.
class StorageLinux : public testing::Test {
  protected:
    StorageLinux() : sys(dir.path()) {
        const std::string usb = "pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host6/target6:0:0/";
        sdb = sys.addDisk("sdb", usb + "6:0:0:0", 8, 16, 8 * kMiB);
        sys.addPartition(sdb, "sdb1", 1, 8, 17, 4 * kMiB);
        sys.addPartition(sdb, "sdb2", 2, 8, 18, 2 * kMiB);
        sys.addDisk("sr0", usb + "6:0:0:1", 11, 0, 1 * kMiB, true);
        media = dir.path() / "media";
        fs::create_directories(media / "DATA");
        fs::create_directories(media / "OTHER");
        fs::create_directories(media / "CD");
        // The root file system is on another disk. The DATA and OTHER lines carry file system
        // options after their source, and the backend reuses these as mount data when it mounts
        // the volumes back.
        sys.setMountInfo(
            "22 1 8:2 / / rw,relatime - ext4 /dev/sda2 rw\n"
            "40 22 8:17 / " +
            (media / "DATA").string() +
            " rw,nosuid,nodev,relatime - exfat /dev/sdb1 rw,fmask=0022\n"
            "41 22 8:18 / " +
            (media / "OTHER").string() +
            " rw,relatime - vfat /dev/sdb2 rw,codepage=437\n"
            "42 22 11:0 / " +
            (media / "CD").string() + " ro,relatime - iso9660 /dev/sr0 ro\n");
        // Block ioctls answer from the node's file size.
        sys.onIoctl = [this](const std::string& node, unsigned long request, void* arg) {
            // sectorSize and rereadError are read through this on each call, so a test can change
            // them after a device is open.
            if (request == BLKGETSIZE64) {
                *static_cast<uint64_t*>(arg) = fs::file_size(sys.dev() / node);
                return 0;
            }
            if (request == BLKSSZGET) {
                *static_cast<int*>(arg) = sectorSize;
                return 0;
            }
            if (request == BLKRRPART) return rereadError;
            if (request == SG_IO) return 0;
            return ENOTTY;
        };
        // The backend is made last, once the scripted ioctls are in place.
        backend = makeLinuxStorage(sys.env());
    }

    // Number 1 is sdb. EXPECT keeps gtest's fatal assertions out of a function that returns a
    // value.
    std::unique_ptr<StorageDevice> disk(int number = 1, Access access = Access::ReadWrite) {
        auto r = backend->openDisk(number, access);
        EXPECT_TRUE(r.ok()) << r.status.message;
        return std::move(r.value);
    }

    TestFolder dir;
    FakeSystem sys;
    fs::path sdb;
    fs::path media;
    int sectorSize = 512;
    int rereadError = 0;
    std::unique_ptr<StorageBackend> backend;
};

// Reads a fake node's bytes so a test can check what actually reached the disk file.
std::vector<uint8_t> fileBytes(const fs::path& p) {
    std::string s = FakeSystem::read(p);
    return std::vector<uint8_t>(s.begin(), s.end());
}

}  // namespace

TEST_F(StorageLinux, OpensDisksByNumberAndVolumesByMountPoint) {
    auto d = disk(1);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->kind(), DeviceKind::Disk);
    EXPECT_EQ(d->driveNumber(), 1);
    // A disk's name is its device node path under the fake /dev.
    EXPECT_EQ(d->name(), (sys.dev() / "sdb").string());

    // A trailing slash on the mount point still finds OTHER, whose volume maps to partition sdb2
    // and disk 1.
    auto v = backend->openVolume((media / "OTHER").string() + "/", Access::ReadWrite);
    ASSERT_TRUE(v.ok()) << v.status.message;
    EXPECT_EQ(v.value->kind(), DeviceKind::Volume);
    EXPECT_EQ(v.value->driveNumber(), 1);
    EXPECT_EQ(v.value->name(), (sys.dev() / "sdb2").string());

    auto cd = backend->openVolume(media / "CD", Access::ReadWrite);
    ASSERT_TRUE(cd.ok());
    // The CD's unit has no disk number, so its volume reports -1.
    EXPECT_EQ(cd.value->driveNumber(), -1);

    struct Missing {
        const char* name;
        int number;
    };
    // Only sdb has a number: 0, 2 and out-of-range values all give ENOENT.
    for (int n : {0, 2, -1, 999999}) {
        auto r = backend->openDisk(n, Access::Read);
        EXPECT_FALSE(r.ok()) << n;
        EXPECT_EQ(r.status.error, ENOENT) << n;
    }
    EXPECT_EQ(backend->openVolume(media / "nothing", Access::Read).status.error, ENOENT);
}

TEST_F(StorageLinux, DevicesOutliveTheirBackend) {
    auto d = disk(1);
    // The device keeps what it needs for its ioctls after the backend that made it is gone.
    backend.reset();
    auto size = d->capacityBytes();
    ASSERT_TRUE(size.ok());
    EXPECT_EQ(size.value, 8 * kMiB);
}

TEST_F(StorageLinux, GeometryFromTheBlockIoctls) {
    auto d = disk();
    EXPECT_EQ(d->capacityBytes().value, 8 * kMiB);
    EXPECT_EQ(d->logicalSectorSize().value, 512u);
    // The sector size is asked of the ioctl on each call rather than kept from open, so 4096 shows
    // up at once.
    sectorSize = 4096;
    EXPECT_EQ(d->logicalSectorSize().value, 4096u);
    // Every ioctl now fails, and each getter passes EIO through in its status.
    sys.onIoctl = [](const std::string&, unsigned long, void*) { return EIO; };
    EXPECT_EQ(d->capacityBytes().status.error, EIO);
    EXPECT_EQ(d->logicalSectorSize().status.error, EIO);
}

TEST_F(StorageLinux, SectorsReadAndWriteWholeAndAligned) {
    auto d = disk();
    std::vector<uint8_t> out(1024, 0x77), in(1024, 0);
    ASSERT_TRUE(d->writeAt(4096, out.data(), out.size()).ok());
    ASSERT_TRUE(d->flush().ok());
    ASSERT_TRUE(d->readAt(4096, in.data(), in.size()).ok());
    EXPECT_EQ(in, out);
    // Byte 4096 of the node file holds the written 0x77, so the write reached the disk file.
    EXPECT_EQ(fileBytes(sys.dev() / "sdb").at(4096), 0x77);

    struct Case {
        const char* name;
        uint64_t offset;
        size_t length;
        int error;
    };
    const Case cases[] = {
        {"offset not on a sector", 100, 512, EINVAL},
        {"length not whole sectors", 0, 700, EINVAL},
        {"past the end", 8 * kMiB - 512, 1024, EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> buf(c.length);
        EXPECT_EQ(d->readAt(c.offset, buf.data(), buf.size()).error, c.error);
    }
    // A read-only open rejects writes.
    auto ro = disk(1, Access::Read);
    EXPECT_FALSE(ro->writeAt(0, out.data(), 512).ok());
}

// A disk that takes nothing of a write fails it at once, as a failure of the
// disk, rather than holding the writer in its loop.
TEST_F(StorageLinux, AWriteTheDiskTakesNothingOfFails) {
    AnsweringVolume volume(dir.path() / "answering");
    ASSERT_TRUE(volume.mounted()) << volume.whyNot();
    { std::ofstream(volume.root() / "sdb").close(); }
    fs::resize_file(volume.root() / "sdb", 8 * kMiB);
    fs::remove(sys.dev() / "sdb");
    fs::create_symlink(volume.root() / "sdb", sys.dev() / "sdb");
    volume.answerWrites({{0}, 1});
    auto d = disk();
    ASSERT_TRUE(d);
    std::vector<uint8_t> out(1024, 0x77);
    EXPECT_EQ(d->writeAt(4096, out.data(), out.size()).error, EIO);
    // One write seen means the answer of nothing taken was not tried again.
    EXPECT_EQ(volume.writesSeen(), 1);
}

TEST_F(StorageLinux, WipeZeroesMbrAndBothGptCopiesOnly) {
    // Fill the whole disk, then wipe.
    std::vector<uint8_t> ones(8 * kMiB, 0xFF);
    FakeSystem::write(sys.dev() / "sdb", std::string(ones.begin(), ones.end()));
    auto d = disk();
    ASSERT_TRUE(d->wipePartitionTables().ok());
    auto bytes = fileBytes(sys.dev() / "sdb");
    ASSERT_EQ(bytes.size(), 8 * kMiB);
    // For 512-byte sectors, the head is 34 sectors (MBR, GPT header and 32 sectors of entries) and
    // the tail is 33 sectors (entries and backup header).
    const uint64_t head = 34 * 512, tail = 33 * 512;
    auto zero = [&](uint64_t from, uint64_t to) {
        for (uint64_t i = from; i < to; ++i)
            if (bytes[i] != 0) return false;
        return true;
    };
    EXPECT_TRUE(zero(0, head));
    // The bytes just outside both ranges keep their 0xFF, so nothing beyond the tables was
    // touched.
    EXPECT_EQ(bytes[head], 0xFF);
    EXPECT_EQ(bytes[8 * kMiB - tail - 1], 0xFF);
    EXPECT_TRUE(zero(8 * kMiB - tail, 8 * kMiB));

    auto v = backend->openVolume(media / "DATA", Access::ReadWrite);
    // Wiping is for disks only; a volume gets EINVAL.
    EXPECT_EQ(v.value->wipePartitionTables().error, EINVAL);
}

TEST(PartitionWipe, RangesForSectorSizes) {
    struct Case {
        const char* name;
        uint64_t capacity;
        uint32_t sector;
        std::vector<partition_wipe::Range> expect;
    };
    const uint64_t tb = 1000204886016ull;  // a 1 TB disk
    // With 4096-byte sectors, the same 16 KiB of entries fits in 4 sectors, giving 6 at the head
    // and 5 at the tail. A capacity of 10 MiB + 100 is cut to 10 MiB before the tail is placed. 40
    // sectors, fewer than 34 + 33, are wiped whole. Under one sector, or with a sector size of 0,
    // nothing is wiped.
    const Case cases[] = {
        {"512-byte sectors", tb, 512, {{0, 34 * 512}, {tb - 33 * 512, 33 * 512}}},
        {"4096-byte sectors", tb, 4096, {{0, 6 * 4096}, {tb - 5 * 4096, 5 * 4096}}},
        {"a ragged end is cut to sectors",
         10 * kMiB + 100,
         512,
         {{0, 34 * 512}, {10 * kMiB - 33 * 512, 33 * 512}}},
        {"too small for both copies: everything", 40 * 512, 512, {{0, 40 * 512}}},
        {"less than a sector: nothing", 100, 512, {}},
        {"no sector size: nothing", tb, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = partition_wipe::ranges(c.capacity, c.sector);
        ASSERT_EQ(r.size(), c.expect.size());
        for (size_t i = 0; i < r.size(); ++i) {
            EXPECT_EQ(r[i].offset, c.expect[i].offset);
            EXPECT_EQ(r[i].length, c.expect[i].length);
        }
    }
}

TEST_F(StorageLinux, RereadPartitionsAsksTheDisk) {
    auto d = disk();
    ASSERT_TRUE(d->rereadPartitions().ok());
    ASSERT_FALSE(sys.ioctls.empty());
    // BLKRRPART goes to the disk node sdb.
    EXPECT_EQ(sys.ioctls.back().node, "sdb");
    EXPECT_EQ(sys.ioctls.back().request, static_cast<unsigned long>(BLKRRPART));
    // The ioctl's errno comes back as the status error.
    rereadError = EBUSY;
    EXPECT_EQ(d->rereadPartitions().error, EBUSY);
}

TEST_F(StorageLinux, ScsiOnAVolumeGoesToItsDisk) {
    auto v = backend->openVolume(media / "DATA", Access::ReadWrite);
    ASSERT_TRUE(v.ok());
    uint8_t tur[6] = {};
    ScsiRequest r;
    r.cdb = tur;
    r.cdbLength = 6;
    EXPECT_TRUE(v.value->scsi(r).ok);
    // The SG_IO goes to disk node sdb, not to partition sdb1.
    EXPECT_EQ(sys.ioctls.back().node, "sdb");
    EXPECT_EQ(sys.ioctls.back().request, static_cast<unsigned long>(SG_IO));
}

TEST_F(StorageLinux, MiniportHasNoLinuxRoute) {
    auto d = disk();
    uint8_t buffer[160] = {};
    // Neither miniport route has a Linux path, so both give ENOTSUP.
    auto r = d->miniport(MiniportRoute::NvmeMini, buffer, sizeof buffer, sizeof buffer);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.systemError, ENOTSUP);
    EXPECT_EQ(d->miniport(MiniportRoute::IntelNvm, buffer, 160, 160).systemError, ENOTSUP);
}

TEST_F(StorageLinux, ScsiAddressFromSysfs) {
    // Port, path, target and LUN come from the H:C:T:L name 6:0:0:0 in sdb's sysfs path; the CD at
    // 6:0:0:1 gets LUN 1.
    auto a = disk()->scsiAddress();
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.value.port, 6);
    EXPECT_EQ(a.value.path, 0);
    EXPECT_EQ(a.value.target, 0);
    EXPECT_EQ(a.value.lun, 0);
    auto cd = backend->openVolume(media / "CD", Access::Read);
    EXPECT_EQ(cd.value->scsiAddress().value.lun, 1);
}

TEST_F(StorageLinux, ExclusiveUseUnmountsEveryVolumeOfTheDiskAndMountsThemBack) {
    auto d = disk();
    ASSERT_TRUE(d->lockExclusive().ok());
    // Newest mount first; the CD is another unit and stays.
    EXPECT_EQ(sys.unmounts,
              (std::vector<std::string>{(media / "OTHER").string(), (media / "DATA").string()}));
    EXPECT_TRUE(sys.mounts.empty());
    // Unlock mounts the volumes back in the reverse of the unmount order, with source, file system
    // type and options taken from the mount table.
    ASSERT_TRUE(d->unlockExclusive().ok());
    ASSERT_EQ(sys.mounts.size(), 2u);
    EXPECT_EQ(sys.mounts[0].source, "/dev/sdb1");
    EXPECT_EQ(sys.mounts[0].target, (media / "DATA").string());
    EXPECT_EQ(sys.mounts[0].fsType, "exfat");
    EXPECT_EQ(sys.mounts[0].data, "fmask=0022");
    EXPECT_EQ(sys.mounts[1].source, "/dev/sdb2");
}

TEST_F(StorageLinux, ExclusiveUseFailsWholeWhenAVolumeIsBusy) {
    // OTHER, mounted last, comes down first and succeeds; DATA then reports busy.
    sys.onUnmount = [&](const std::string& target) {
        return target == (media / "DATA").string() ? EBUSY : 0;
    };
    auto d = disk();
    Status s = d->lockExclusive();
    EXPECT_EQ(s.error, EBUSY);
    // What was unmounted on the way is mounted again.
    EXPECT_EQ(sys.unmounts, std::vector<std::string>{(media / "OTHER").string()});
    ASSERT_EQ(sys.mounts.size(), 1u);
    EXPECT_EQ(sys.mounts[0].target, (media / "OTHER").string());
    EXPECT_TRUE(d->unlockExclusive().ok());  // nothing held: nothing to do
    EXPECT_EQ(sys.mounts.size(), 1u);
}

TEST_F(StorageLinux, ExclusiveUseOfOneVolume) {
    auto v = backend->openVolume(media / "DATA", Access::ReadWrite);
    ASSERT_TRUE(v.value->lockExclusive().ok());
    EXPECT_EQ(sys.unmounts, std::vector<std::string>{(media / "DATA").string()});
    v.value.reset();  // closing releases and remounts
    ASSERT_EQ(sys.mounts.size(), 1u);
    EXPECT_EQ(sys.mounts[0].source, "/dev/sdb1");
}

TEST_F(StorageLinux, RemountTakesTheVolumeDownAndUpAgain) {
    auto v = backend->openVolume(media / "OTHER", Access::ReadWrite);
    // Remount takes the volume down and brings it back with the vfat type from the mount table.
    ASSERT_TRUE(v.value->remount().ok());
    EXPECT_EQ(sys.unmounts, std::vector<std::string>{(media / "OTHER").string()});
    ASSERT_EQ(sys.mounts.size(), 1u);
    EXPECT_EQ(sys.mounts[0].fsType, "vfat");
    // A disk has nothing to remount, so it gets EINVAL.
    EXPECT_EQ(disk()->remount().error, EINVAL);
}

TEST_F(StorageLinux, VolumeLabelThroughTheFileSystemsTool) {
    struct Case {
        const char* mount;
        std::vector<std::string> argv;
    };
    // A label cannot pass for an option, each tool told in the way it reads
    // its arguments: exfatlabel takes its first argument for the device, "--"
    // too, so exFAT labels go through tune.exfat.
    const std::string sdb1 = (sys.dev() / "sdb1").string(), sdb2 = (sys.dev() / "sdb2").string();
    const Case cases[] = {
        {"DATA", {"tune.exfat", "-L", "-r NAME", "--", sdb1}},
        {"OTHER", {"fatlabel", "--", sdb2, "-r NAME"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mount);
        sys.runs.clear();
        sys.unmounts.clear();
        sys.mounts.clear();
        // The tools refuse a mounted file system: it is down while one runs.
        size_t runsAtUnmount = 99, runsAtMount = 99;
        sys.onUnmount = [&](const std::string&) {
            runsAtUnmount = sys.runs.size();
            return 0;
        };
        sys.onMount = [&](const platform::linux_env::MountRequest&) {
            runsAtMount = sys.runs.size();
            return 0;
        };
        // The volume is opened fresh for each case, after the hooks are set.
        auto v = backend->openVolume(media / c.mount, Access::ReadWrite);
        ASSERT_TRUE(v.value->setVolumeLabel("-r NAME").ok());
        ASSERT_EQ(sys.runs.size(), 1u);
        EXPECT_EQ(sys.runs[0], c.argv);
        EXPECT_EQ(sys.unmounts, std::vector<std::string>{(media / c.mount).string()});
        EXPECT_EQ(runsAtUnmount, 0u);
        EXPECT_EQ(runsAtMount, 1u);
        ASSERT_EQ(sys.mounts.size(), 1u);
        EXPECT_EQ(sys.mounts[0].target, (media / c.mount).string());
    }
    // The hooks captured the loop body's locals by reference, which are gone now, so they are
    // replaced before the next label change calls them.
    sys.onUnmount = [](const std::string&) { return 0; };
    sys.onMount = [](const platform::linux_env::MountRequest&) { return 0; };
    // ntfslabel knows no "--": a label with a '-' first cannot reach it.
    sys.setUdev(8, 18, "E:ID_FS_TYPE=ntfs\n");
    sys.runs.clear();
    auto v = backend->openVolume(media / "OTHER", Access::ReadWrite);
    ASSERT_TRUE(v.value->setVolumeLabel("X").ok());
    EXPECT_EQ(sys.runs.at(0), (std::vector<std::string>{"ntfslabel", sdb2, "X"}));
    sys.runs.clear();
    // With no "--" to guard it, a label starting with '-' is refused with EINVAL before any tool
    // runs.
    EXPECT_EQ(v.value->setVolumeLabel("-r NAME").error, EINVAL);
    EXPECT_TRUE(sys.runs.empty());

    // The tool exits 1, so the failure is EIO and the tool's output is kept in the message.
    sys.runResult = {1, "label too long"};
    Status failed = v.value->setVolumeLabel("X");
    EXPECT_EQ(failed.error, EIO);
    EXPECT_NE(failed.message.find("label too long"), std::string::npos);

    auto cd = backend->openVolume(media / "CD", Access::Read);
    // An iso9660 volume has no label tool, so the result is ENOTSUP.
    EXPECT_EQ(cd.value->setVolumeLabel("X").error, ENOTSUP);
}
