// Several processes on one drive: every state change survives, and each
// process sees the others' changes at its next command.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "drivesim/plug_watch.h"
#include "sim_fixture.h"

namespace simtest {
namespace {

// One host's wrong unlock, on its own Drive object: read the session value,
// encipher the block under it, send.
bool wrongUnlock(drivesim::Drive& d) {
    Bytes info(512);
    Bytes infoCdb = cdb16({{0, 0xA1}, {13, 8}, {15, 0x02}});
    if (!d.scsi(Lun::Data, infoCdb.data(), 16, Direction::In, info.data(), 512).good())
        return false;
    drivesim::TeaKey key = channelMask();
    for (size_t i = 0; i < 16; ++i) key[i] ^= info[308 + i];
    Bytes block(512, 0);
    putLe32(block.data(), 0x2320F401);
    block[8] = 0x42;  // not the password's digest
    drivesim::teaEncrypt(block.data(), 512, key);
    Bytes cdb = cdb16({{0, 0xF4}, {1, 1}, {15, 0x02}});
    return d.scsi(Lun::Data, cdb.data(), 16, Direction::Out, block.data(), 512).good();
}

class SharedDrive : public SimDrive {
  protected:
    drivesim::DriveSpec spec() override {
        drivesim::DriveSpec s;
        s.password = "pw";
        return s;
    }
};

TEST_F(SharedDrive, ConcurrentProcessesLoseNoFailedUnlock) {
    constexpr int kProcesses = 3;
    constexpr int kEach = 40;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            auto d = drivesim::Drive::open(root(), "d");
            if (!d) _exit(2);
            d->setKeysProvider(testKeys);
            for (int i = 0; i < kEach; ++i) {
                if (!wrongUnlock(*d)) _exit(3);
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    // This process takes part too, through a second object of its own.
    auto mine = drivesim::Drive::open(root(), "d");
    mine->setKeysProvider(testKeys);
    for (int i = 0; i < kEach; ++i) ASSERT_TRUE(wrongUnlock(*mine));
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(uint32_t((kProcesses + 1) * kEach), drive->info().failedUnlocks);
    EXPECT_EQ(std::min((kProcesses + 1) * kEach, 255), status()[11]);
}

// Objects made from one open share its files; each still holds the drive's
// lock for itself, so threads on such objects lose no count either.
TEST_F(SharedDrive, ObjectsSharingOneOpenLoseNoFailedUnlock) {
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    const uint32_t before = drive->info().failedUnlocks;
    std::vector<std::unique_ptr<drivesim::Drive>> objects;
    for (int t = 0; t < kThreads; ++t) {
        objects.push_back(drive->another());
        ASSERT_TRUE(objects.back());
    }
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
    for (auto& object : objects) {
        threads.emplace_back([&object, &failed] {
            for (int i = 0; i < kEach; ++i) {
                if (!wrongUnlock(*object)) ++failed;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(0, failed.load());
    EXPECT_EQ(before + kThreads * kEach, drive->info().failedUnlocks);
}

TEST_F(SharedDrive, AnUnlockInOneProcessOpensTheDriveForAnother) {
    Bytes sector(512);
    ASSERT_FALSE(read10(0, sector).good());  // caches the locked state here
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto d = drivesim::Drive::open(root(), "d");
        if (!d) _exit(2);
        d->setKeysProvider(testKeys);
        Bytes info(512);
        Bytes infoCdb = cdb16({{0, 0xA1}, {13, 8}, {15, 0x02}});
        d->scsi(Lun::Data, infoCdb.data(), 16, Direction::In, info.data(), 512);
        drivesim::TeaKey key = channelMask();
        for (size_t i = 0; i < 16; ++i) key[i] ^= info[308 + i];
        Bytes block(512, 0);
        putLe32(block.data(), 0x2320F401);
        auto digest = md5("pw");
        std::memcpy(block.data() + 8, digest.data(), 16);
        drivesim::teaEncrypt(block.data(), 512, key);
        Bytes cdb = cdb16({{0, 0xF4}, {1, 1}, {15, 0x02}});
        _exit(d->scsi(Lun::Data, cdb.data(), 16, Direction::Out, block.data(), 512).good() ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(pid, waitpid(pid, &st, 0));
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_TRUE(read10(0, sector).good());
    EXPECT_TRUE(drive->info().volume);
}

TEST_F(SimDrive, ThreadsWithTheirOwnObjectsShareTheDrive) {
    constexpr int kThreads = 4;
    constexpr int kSectors = 64;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            auto d = drivesim::Drive::open(root(), "d");
            for (int s = 0; s < kSectors; ++s) {
                Bytes b(512, uint8_t(t * kSectors + s));
                Bytes cdb = rw10(0x2A, uint32_t(t * kSectors + s), 1);
                d->scsi(Lun::Data, cdb.data(), cdb.size(), Direction::Out, b.data(), b.size());
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int i = 0; i < kThreads * kSectors; ++i) {
        Bytes b(512);
        ASSERT_TRUE(read10(uint32_t(i), b).good());
        EXPECT_EQ(Bytes(512, uint8_t(i)), b) << i;
    }
}

TEST_F(SimDrive, ARemovedDriveIsGoneForObjectsStillOpenOnIt) {
    ASSERT_TRUE(drivesim::removeDrive(root(), "d"));
    Bytes b(512);
    EXPECT_EQ(Status::NoDevice, read10(0, b).status);
    EXPECT_FALSE(drivesim::Drive::open(root(), "d"));
    // A new drive of the same name is another drive.
    make("d", {});
    EXPECT_TRUE(read10(0, b).good());
}

// The folder taken out of sight but not yet deleted (a removal killed half
// way) is the removed drive all the same, and a new one of that name is not
// served through objects open on the old one.
TEST_F(SimDrive, AFolderMovedAsideIsGoneEvenBeforeItIsDeleted) {
    Bytes b(512);
    ASSERT_TRUE(read10(0, b).good());
    auto old = drivesim::Drive::open(root(), "d");
    ASSERT_TRUE(old);
    std::filesystem::rename(root() / "d", root() / ".d.removed.cut");
    EXPECT_EQ(Status::NoDevice, read10(0, b).status);
    EXPECT_TRUE(old->info().name.empty());

    drivesim::DriveSpec second;
    second.productId = drivesim::kProductSecondEdition;
    ASSERT_TRUE(drivesim::createDrive(root(), "d", second));
    const uint8_t cdb[6] = {0x00, 0, 0, 0, 0, 0};  // TEST UNIT READY
    EXPECT_EQ(Status::NoDevice,
              old->scsi(Lun::Data, cdb, sizeof cdb, Direction::None, nullptr, 0).status);
    EXPECT_TRUE(old->info().name.empty());
    auto now = drivesim::Drive::open(root(), "d");
    ASSERT_TRUE(now);
    EXPECT_EQ(drivesim::kProductSecondEdition, now->info().productId);
}

// An object made from an open one starts from its reading of the state but
// sees what others change from then on: another process's change, a pull
// (it serves one plug-in, as its own open would), a removal.
TEST_F(SimDrive, AnotherObjectOnOneOpenSeesChangesPullsAndRemoval) {
    auto kept = drivesim::Drive::open(root(), "d");
    ASSERT_TRUE(kept);
    kept->setKeysProvider(testKeys);
    ASSERT_EQ(drive->info().serial, kept->info().serial);

    auto handle = kept->another();
    ASSERT_TRUE(handle);
    EXPECT_EQ(kept->info().serial, handle->info().serial);
    auto watch = handle->bindToThisPlugIn();
    ASSERT_TRUE(watch);
    EXPECT_TRUE(watch->present());
    Bytes b(512);
    Bytes cdb = rw10(0x28, 0, 1);
    EXPECT_TRUE(
        handle->scsi(Lun::Data, cdb.data(), cdb.size(), Direction::In, b.data(), 512).good());

    // Another process (its own open) renames the volume: seen at once.
    ASSERT_TRUE(drive->setVolumeLabel("Changed"));
    EXPECT_EQ("Changed", handle->info().label);
    EXPECT_EQ("Changed", kept->another()->info().label);

    // A pull ends the bound object, also once the drive is back; a new
    // object from the same open serves the new plug-in.
    ASSERT_TRUE(drive->detach());
    ASSERT_TRUE(drive->attach());
    EXPECT_FALSE(watch->present());
    EXPECT_EQ(Status::NoDevice,
              handle->scsi(Lun::Data, cdb.data(), cdb.size(), Direction::In, b.data(), 512).status);
    auto again = kept->another();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->bindToThisPlugIn()->present());
    EXPECT_TRUE(
        again->scsi(Lun::Data, cdb.data(), cdb.size(), Direction::In, b.data(), 512).good());

    // Removed, and made again under the name: the old open serves neither.
    ASSERT_TRUE(drivesim::removeDrive(root(), "d"));
    auto afterRemoval = kept->another();
    EXPECT_TRUE(!afterRemoval || afterRemoval->info().name.empty());
    drivesim::DriveSpec second;
    second.productId = drivesim::kProductSecondEdition;
    ASSERT_TRUE(drivesim::createDrive(root(), "d", second));
    auto afterReuse = kept->another();
    EXPECT_TRUE(!afterReuse || afterReuse->info().name.empty());
    EXPECT_EQ(Status::NoDevice,
              again->scsi(Lun::Data, cdb.data(), cdb.size(), Direction::In, b.data(), 512).status);
}

// Opens of a drive reuse what earlier opens parsed; a file changed by someone
// else (another process, a person with an editor) must still be read as it
// is now, also when an earlier text comes back or the text is broken.
TEST_F(SimDrive, EachOpenSeesTheIdentityFileAsItIsNow) {
    const std::filesystem::path file = root() / "d" / "identity.json";
    std::string original;
    {
        std::ifstream in(file);
        original.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string serial = drive->info().serial;
    const size_t at = original.find(serial);
    ASSERT_NE(std::string::npos, at);
    std::string changed = original;
    changed.replace(at, serial.size(), "CHANGED-SERIAL");
    struct Case {
        std::string text;
        std::string serial;  // empty: the open fails
    };
    const Case cases[] = {{changed, "CHANGED-SERIAL"},
                          {original, serial},
                          {original.substr(0, original.size() / 2), ""},
                          {changed, "CHANGED-SERIAL"}};
    for (const Case& c : cases) {
        std::ofstream(file, std::ios::trunc) << c.text;
        std::string error;
        auto d = drivesim::Drive::open(root(), "d", &error);
        if (c.serial.empty()) {
            EXPECT_FALSE(d);
        } else {
            ASSERT_TRUE(d) << error;
            EXPECT_EQ(c.serial, d->info().serial);
        }
    }
}

}  // namespace
}  // namespace simtest
