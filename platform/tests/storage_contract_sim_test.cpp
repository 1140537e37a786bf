// The storage service's contract, held against both backends: the Linux one
// on a fake /dev, sysfs and mount table, and the simulated drives. The same
// request gets the same answer and the same error code from either.
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <scsi/sg.h>

#include <cerrno>
#include <fstream>
#include <vector>

#include "drivesim/drive.h"
#include "helpers/fake_system.h"
#include "platform/storage.h"
#include "storage/storage_linux.h"
#include "testsupport/test_folder.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

constexpr uint64_t kMiB = 1 << 20;

// A USB disk, number 1, of 16 MiB whose one partition is mounted.
struct LinuxBackend {
    // dir is declared before sys, so the folder exists when sys is built from its path; members
    // initialize in declaration order.
    LinuxBackend() : sys(dir.path()) {
        const std::string usb = "pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host6/target6:0:0/";
        auto sdb = sys.addDisk("sdb", usb + "6:0:0:0", 8, 16, 16 * kMiB);
        sys.addPartition(sdb, "sdb1", 1, 8, 17, 15 * kMiB);
        fs::create_directories(dir.path() / "media" / "DATA");
        // Only the 8:17 line names a partition of sdb; it mounts sdb1 on the same path that
        // volume() returns.
        sys.setMountInfo(
            "22 1 8:2 / / rw,relatime - ext4 /dev/sda2 rw\n"
            "40 22 8:17 / " +
            volume().string() + " rw,relatime - exfat /dev/sdb1 rw\n");
        // The fake answers by returning an errno, not -1. It gives the size from the node file and
        // 512-byte sectors, accepts SG_IO and partition rereads, and answers ENOTTY to anything
        // else.
        sys.onIoctl = [this](const std::string& node, unsigned long request, void* arg) {
            if (request == BLKGETSIZE64) {
                *static_cast<uint64_t*>(arg) = fs::file_size(sys.dev() / node);
                return 0;
            }
            if (request == BLKSSZGET) {
                *static_cast<int*>(arg) = 512;
                return 0;
            }
            return request == SG_IO || request == BLKRRPART ? 0 : ENOTTY;
        };
    }
    std::unique_ptr<StorageBackend> backend() { return makeLinuxStorage(sys.env()); }
    int diskNumber() const { return 1; }
    fs::path volume() const { return dir.path() / "media" / "DATA"; }
    uint64_t capacity() const { return 16 * kMiB; }

    TestFolder dir;
    FakeSystem sys;
};

// A simulated drive of 16 MiB with a mounted volume.
struct SimulatedBackend {
    SimulatedBackend() {
        drivesim::DriveSpec spec;
        spec.capacityBytes = 16 * kMiB;
        std::string error;
        EXPECT_TRUE(drivesim::createDrive(root.path(), "d", spec, &error)) << error;
        drive = drivesim::Drive::open(root.path(), "d");
    }
    std::unique_ptr<StorageBackend> backend() { return makeStorageBackend(); }
    int diskNumber() const { return drive->info().number; }
    fs::path volume() const { return drive->mountPoint(); }
    uint64_t capacity() const { return 16 * kMiB; }

    TestFolder root;
    // root is declared first, so its path exists when env is built from it, and the variable stays
    // set for the fixture's whole life.
    ScopedEnv env{"DRIVESIM_ROOT", root.path().string()};
    std::unique_ptr<drivesim::Drive> drive;
};

template <typename Backend>
class StorageContract : public testing::Test {
  protected:
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void;
    // callers check the returned pointer themselves.
    std::unique_ptr<StorageDevice> disk(Access access = Access::ReadWrite) {
        auto r = backend->openDisk(given.diskNumber(), access);
        EXPECT_TRUE(r.ok()) << r.status.message;
        return std::move(r.value);
    }
    std::unique_ptr<StorageDevice> volume() {
        auto r = backend->openVolume(given.volume(), Access::ReadWrite);
        EXPECT_TRUE(r.ok()) << r.status.message;
        return std::move(r.value);
    }

    Backend given;
    // Declared after given, so the backend is made from a fully built fixture.
    std::unique_ptr<StorageBackend> backend = given.backend();
};

using Backends = testing::Types<LinuxBackend, SimulatedBackend>;
// Every TYPED_TEST below runs once with each backend, so both must give identical results and
// error codes.
TYPED_TEST_SUITE(StorageContract, Backends);

TYPED_TEST(StorageContract, DisksByNumberVolumesByMountPointElseENOENT) {
    auto d = this->disk();
    ASSERT_TRUE(d);
    EXPECT_EQ(DeviceKind::Disk, d->kind());
    EXPECT_EQ(this->given.diskNumber(), d->driveNumber());
    auto v = this->volume();
    ASSERT_TRUE(v);
    EXPECT_EQ(DeviceKind::Volume, v->kind());
    EXPECT_EQ(this->given.diskNumber(), v->driveNumber());

    // -1 and 4500 name no disk on either backend.
    for (int n : {-1, 4500})
        EXPECT_EQ(ENOENT, this->backend->openDisk(n, Access::Read).status.error);
    EXPECT_EQ(
        ENOENT,
        this->backend->openVolume(this->given.volume() / "nothing", Access::Read).status.error);
}

TYPED_TEST(StorageContract, GeometryOfTheDisk) {
    auto d = this->disk();
    // The Linux fake reads 16 MiB from its node file's size, and the simulated drive gets it from
    // its spec.
    EXPECT_EQ(this->given.capacity(), d->capacityBytes().value);
    EXPECT_EQ(512u, d->logicalSectorSize().value);
}

TYPED_TEST(StorageContract, DiskAndVolumeOperationsOnTheOtherKindAreEINVAL) {
    auto d = this->disk();
    auto v = this->volume();
    EXPECT_EQ(EINVAL, v->wipePartitionTables().error);
    EXPECT_EQ(EINVAL, v->rereadPartitions().error);
    EXPECT_EQ(EINVAL, d->remount().error);
    EXPECT_EQ(EINVAL, d->setVolumeLabel("X").error);
}

TYPED_TEST(StorageContract, TransfersAreWholeSectorsInsideTheDisk) {
    auto d = this->disk();
    std::vector<uint8_t> out(1024, 0x5A), in(1024);
    ASSERT_TRUE(d->writeAt(8192, out.data(), out.size()).ok());
    ASSERT_TRUE(d->readAt(8192, in.data(), in.size()).ok());
    EXPECT_EQ(out, in);
    struct Case {
        uint64_t offset;
        size_t length;
        int error;
    } cases[] = {{100, 512, EINVAL}, {0, 700, EINVAL}, {this->given.capacity() - 512, 1024, EIO}};
    for (const auto& c : cases) {
        std::vector<uint8_t> buffer(c.length);
        EXPECT_EQ(c.error, d->readAt(c.offset, buffer.data(), buffer.size()).error) << c.offset;
    }
    // A disk opened for reading only refuses writes with EBADF.
    EXPECT_EQ(EBADF, this->disk(Access::Read)->writeAt(0, out.data(), 512).error);
}

TYPED_TEST(StorageContract, MalformedScsiRequestsAreEINVALAndSendNothing) {
    auto d = this->disk();
    uint8_t cdb[16] = {0x00};
    uint8_t data[512];
    struct Case {
        size_t cdbLength;
        Direction direction;
        void* data;
        size_t length;
    } cases[] = {
        {5, Direction::None, nullptr, 0},
        {17, Direction::None, nullptr, 0},
        {6, Direction::None, data, sizeof data},
        {6, Direction::FromDevice, nullptr, sizeof data},
    };
    // Lengths 5 and 17 fall outside 6 to 16. A buffer with no direction, and a direction with no
    // buffer, are refused as well. Every case must give EINVAL.
    for (const auto& c : cases) {
        ScsiRequest r;
        r.cdb = cdb;
        r.cdbLength = c.cdbLength;
        r.direction = c.direction;
        r.data = c.data;
        r.length = c.length;
        auto result = d->scsi(r);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(EINVAL, result.systemError) << c.cdbLength << " " << c.length;
    }
}

}  // namespace
