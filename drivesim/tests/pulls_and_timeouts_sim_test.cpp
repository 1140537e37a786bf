// What a real drive does that the simulated backends must show too: a command
// the drive answers after the host's time-out fails at the time-out with the
// Linux backend's codes, and a pull ends every handle opened before it (disk,
// volume, folders and files on the volume), also once the drive is back.
#include <cerrno>
#include <chrono>
#include <fstream>

#include "drivesim/scene_time.h"
#include "platform/file_tree.h"
#include "platform/unbuffered_file.h"
#include "platform/waits.h"
#include "sim_fixture.h"

namespace simtest {
namespace {

using std::chrono::milliseconds;

// Injected delays cost no time: the drives record what they would wait.
class SlowDrive : public SimDrive {
  protected:
    void SetUp() override {
        drivesim::setDefaultSleeper([this](milliseconds d) { slept.push_back(d); });
        SimDrive::SetUp();
    }
    void TearDown() override { drivesim::setDefaultSleeper({}); }

    void delay(const char* kind, uint32_t ms) {
        drivesim::Fault f;
        f.kind = kind;
        f.delayMs = ms;
        ASSERT_TRUE(drive->addFault(f));
    }

    platform::ScsiResult bridgeInfo(uint32_t timeoutSeconds, int tries = 1) {
        Bytes cdb = cdb16({{0, 0xA1}, {13, 8}, {15, 0x02}});
        Bytes reply(512);
        platform::ScsiRequest req =
            scsiRequest(cdb, platform::Direction::FromDevice, reply.data(), reply.size());
        req.timeoutSeconds = timeoutSeconds;
        req.tries = tries;
        return disk->scsi(req);
    }

    std::vector<milliseconds> slept;
};

TEST_F(SlowDrive, ACommandSlowerThanItsTimeOutFailsAtTheTimeOutAsSgIoReportsIt) {
    struct Case {
        uint32_t delayMs, timeoutSeconds;
        bool ok;
        milliseconds waited;
    } cases[] = {
        {30000, 10, false, milliseconds(10000)},  // gives up at 10 s, not 30 s
        {5000, 10, true, milliseconds(5000)},
        {30000, 0, true, milliseconds(30000)},  // 0: the default 60 s
        {60000, 0, false, milliseconds(60000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delayMs);
        ASSERT_TRUE(drive->clearFaults());
        delay("bridge-info", c.delayMs);
        slept.clear();
        auto r = bridgeInfo(c.timeoutSeconds);
        EXPECT_EQ(c.ok, r.ok);
        EXPECT_EQ(c.ok ? 0 : ETIMEDOUT, r.systemError);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(0u, r.senseValue());
        EXPECT_EQ(std::vector<milliseconds>{c.waited}, slept);
    }
    EXPECT_NE(std::string::npos, drive->commandLog().back().find(" timeout"));
}

TEST_F(SlowDrive, EachTryWaitsItsOwnTimeOutAndAnAbortedWriteIsNotApplied) {
    delay("bridge-info", 30000);
    auto r = bridgeInfo(10, 2);
    EXPECT_EQ(ETIMEDOUT, r.systemError);
    EXPECT_EQ(2, r.triesUsed);
    EXPECT_EQ((std::vector<milliseconds>{milliseconds(10000), milliseconds(10000)}), slept);

    delay("write", 20000);
    Bytes cdb = rw10(0x2A, 7, 1);
    Bytes data(512, 0xAB);
    platform::ScsiRequest req =
        scsiRequest(cdb, platform::Direction::ToDevice, data.data(), data.size());
    req.timeoutSeconds = 1;
    EXPECT_EQ(ETIMEDOUT, disk->scsi(req).systemError);
    ASSERT_TRUE(drive->clearFaults());
    Bytes back(512);
    ASSERT_TRUE(read10(7, back).good());
    EXPECT_EQ(Bytes(512, 0), back);
}

TEST_F(SlowDrive, AnNvmeCommandPastItsTimeOutIsCancelledAsTheKernelDoes) {
    delay("nvme-identify", 30000);
    platform::NvmeRequest req;
    req.command[0] = 0x06;  // IDENTIFY, controller
    req.command[40] = 1;
    Bytes data(4096);
    req.direction = platform::Direction::FromDevice;
    req.data = data.data();
    req.length = uint32_t(data.size());
    req.timeoutSeconds = 5;
    auto r = disk->nvmeAdmin(req);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(EINTR, r.systemError);
    EXPECT_EQ(std::vector<milliseconds>{milliseconds(5000)}, slept);
}

// The libraries' waits on a scene: through the simulator's sleeper while its
// time is real; passed at once in simulated time, with the steady clock moved
// on by them, and so are the drive's delays.
TEST_F(SlowDrive, InSimulatedTimeTheWaitsPassAndTheClockMovesOnByThem) {
    platform::pause(milliseconds(1500));
    EXPECT_EQ(std::vector<milliseconds>{milliseconds(1500)}, slept);

    ASSERT_TRUE(drivesim::setSceneTime(root(), drivesim::SceneTime::Simulated));
    slept.clear();
    const auto before = platform::steadyNow();
    platform::pause(std::chrono::minutes(15));
    delay("bridge-info", 30000);
    EXPECT_EQ(ETIMEDOUT, bridgeInfo(10).systemError);  // the time-out still counts
    EXPECT_TRUE(slept.empty());
    EXPECT_GE(platform::steadyNow() - before, std::chrono::minutes(15) + std::chrono::seconds(10));

    ASSERT_TRUE(drivesim::setSceneTime(root(), drivesim::SceneTime::Real));
    platform::pause(milliseconds(20));
    EXPECT_EQ(std::vector<milliseconds>{milliseconds(20)}, slept);
}

class PulledDrive : public SimDrive {
  protected:
    std::filesystem::path volume() { return drive->mountPoint(); }
};

TEST_F(PulledDrive, DiskAndVolumeHandlesDieWithThePullAndStayDeadWhenItIsBack) {
    auto volume = platform::openVolume(this->volume());
    ASSERT_TRUE(volume.ok()) << volume.status.message;
    Bytes b(512);
    ASSERT_TRUE(read10(0, b).good());
    ASSERT_TRUE(volume.value->readAt(0, b.data(), b.size()));

    ASSERT_TRUE(drive->detach());
    ASSERT_TRUE(drive->attach());
    EXPECT_EQ(Status::NoDevice, read10(0, b).status);
    EXPECT_EQ("read data 28000000000000000100 in 512 gone", drive->commandLog().back());
    EXPECT_EQ(ENODEV, volume.value->readAt(0, b.data(), b.size()).error);
    EXPECT_EQ(ENODEV, volume.value->capacityBytes().status.error);

    // Handles opened after the drive is back work.
    reopenDisk();
    EXPECT_TRUE(read10(0, b).good());
    auto again = platform::openVolume(this->volume());
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again.value->readAt(0, b.data(), b.size()));
}

TEST_F(PulledDrive, FoldersAndFilesOnTheVolumeFailWithAnIoErrorFromThePullOn) {
    std::ofstream(volume() / "source.txt") << "some data";
    platform::Folder folder;
    ASSERT_EQ(0, platform::Folder::open(volume(), folder));
    platform::Folder sub;
    ASSERT_EQ(0, folder.makeChild("sub"));
    ASSERT_EQ(0, folder.openChild("sub", false, sub));
    auto file = platform::UnbufferedFile::createNewIn(folder, "scan.bin");
    ASSERT_TRUE(file.ok());
    platform::AlignedBuffer buffer(4096);
    EXPECT_EQ(0, file.value->write(buffer.data(), 4096).error);

    // A folder elsewhere is not on the drive and goes on working.
    TestFolder elsewhere;
    platform::Folder outside;
    ASSERT_EQ(0, platform::Folder::open(elsewhere.path(), outside));

    ASSERT_TRUE(drive->detach());
    ASSERT_TRUE(drive->attach());
    platform::EntryStat st;
    EXPECT_EQ(EIO, folder.statChild("source.txt", false, st));
    int fd = -1;
    EXPECT_EQ(EIO, folder.openFileChild("source.txt", fd));
    EXPECT_EQ(EIO, folder.makeChild("other"));
    EXPECT_EQ(EIO, sub.makeChild("deeper"));
    std::vector<platform::FolderEntry> entries;
    EXPECT_EQ(EIO, folder.list(entries));
    EXPECT_EQ(EIO, folder.renameChild("source.txt", "moved.txt"));
    EXPECT_EQ(EIO, folder.flushFileSystem());
    EXPECT_EQ(EIO, file.value->write(buffer.data(), 4096).error);
    EXPECT_EQ(EIO, file.value->close().error);

    // A copy onto the pulled volume fails and counts nothing.
    std::ofstream(elsewhere.path() / "photo.jpg") << "jpeg";
    platform::EntryStat source;
    ASSERT_EQ(0, outside.statChild("photo.jpg", false, source));
    std::string temp;
    uint64_t copied = 0;
    EXPECT_EQ(EIO, platform::copyToTemporary(outside, "photo.jpg", source, folder, "photo.jpg", {},
                                             temp, copied));
    EXPECT_EQ(0, outside.makeChild("fine"));

    // The volume opened again after the drive is back is usable.
    platform::Folder fresh;
    ASSERT_EQ(0, platform::Folder::open(volume(), fresh));
    EXPECT_EQ(0, fresh.statChild("source.txt", false, st));
    EXPECT_EQ(platform::EntryKind::RegularFile, st.kind);
}

TEST_F(PulledDrive, AnInjectedPullOrARemovalEndsTheVolumesFoldersToo) {
    platform::Folder folder;
    ASSERT_EQ(0, platform::Folder::open(volume(), folder));
    drivesim::Fault f;
    f.kind = "read";
    f.detachAfter = 0;
    ASSERT_TRUE(drive->addFault(f));
    Bytes b(512);
    EXPECT_EQ(Status::NoDevice, read10(0, b).status);
    EXPECT_EQ(EIO, folder.makeChild("x"));

    ASSERT_TRUE(drive->attach());
    platform::Folder again;
    ASSERT_EQ(0, platform::Folder::open(volume(), again));
    ASSERT_TRUE(drivesim::removeDrive(root(), "d"));
    EXPECT_EQ(EIO, again.makeChild("y"));
}

}  // namespace
}  // namespace simtest
