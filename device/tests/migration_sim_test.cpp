// Drive migration between simulated drives: the drives are listed by the
// drive list, the copy goes through the platform storage service as
// READ/WRITE commands, and the result is read back from the drives' images.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <fstream>

#include "bridge_sim_scene.h"
#include "device/report/device_result.h"
#include "device/service/disk_magican.h"
#include "device_test_support.h"
#include "platform/paths.h"
#include "platform/storage.h"

namespace sealcore {

namespace {

namespace fs = std::filesystem;

// 32769 sectors of 512 bytes: sixteen 1 MiB chunks of 2048 sectors and one sector left over, so a
// full copy reports progress 17 times.
constexpr uint64_t kDriveBytes = (16ull << 20) + 512;  // the simulator's smallest and a sector

// Exposes the base's drive table entries and its migration task, so tests can change an entry's
// sector count or system flag and can check that the task has stopped.
class MigrationMagican : public DiskMagican {
  public:
    std::shared_ptr<DeviceEntry> Entry(int number) const {
        return table_.at(table_.findByNumber(number));
    }
    ScanTask& Task() { return migrationTask_; }
};

class MigrationSim : public bridgetest::SimScene {
  protected:
    void SetUp() override {
        drivesim::DriveSpec spec;
        spec.capacityBytes = kDriveBytes;
        spec.cdromBytes = 2048 * 16;
        spec.fileSystem = "";
        source_ = create("src", spec);
        target_ = create("tgt", spec);
        // The third drive is one 512-byte sector smaller than the target, for the too-small
        // refusal.
        spec.capacityBytes = kDriveBytes - 512;
        small_ = create("small", spec);
        // Listed as the page lists them.
        devicetest::UseOutputFolderAsProgramFolder();  // SMART description files
        Json::Value list;
        // The drive list is read as JSON and must name exactly the three simulated drives before
        // their entries are looked up.
        ASSERT_TRUE(Json::Reader().parse(m_.getLocalDiskInfo(), list));
        ASSERT_EQ(list.size(), 3u);
        // Each drive must have a table entry; entries_ keeps them so that every refusal case can
        // clear the system flag on all of them.
        for (int n : {source_, target_, small_}) {
            ASSERT_TRUE(m_.Entry(n)) << n;
            entries_.push_back(m_.Entry(n));
        }

        // Something on each drive to tell them apart.
        Put(source_, 0, 'S', 512);
        // The source's last 4096 bytes and the target's last sector are marked as well, so the end
        // of a copy is checked along with its start.
        Put(source_, kDriveBytes - 4096, 's', 4096);
        Put(target_, 0, 'T', 512);
        Put(target_, kDriveBytes - 512, 't', 512);
        // The marker writes are cleared from every log, so Writes and Commands count only what a
        // migration sends.
        for (const char* name : {"src", "tgt", "small"}) open(name)->clearCommandLog();
    }

    void TearDown() override { platform::setProgramFolder({}); }

    std::shared_ptr<DeviceEntry> Entry(int number) { return m_.Entry(number); }

    void Put(int number, uint64_t offset, char c, size_t n) {
        auto disk = platform::openDisk(number);
        ASSERT_TRUE(disk) << disk.status.message;
        std::vector<char> data(n, c);
        ASSERT_TRUE(disk.value->writeAt(offset, data.data(), n));
    }

    // The first bytes of a drive's data image, read from the file itself rather than through a
    // disk handle.
    std::string Image(const char* name, uint64_t bytes) {
        std::ifstream in(open(name)->dataImagePath(), std::ios::binary);
        std::string data(bytes, '\0');
        in.read(data.data(), std::streamsize(bytes));
        return data;
    }

    std::vector<std::string> Writes(const char* name) {
        std::vector<std::string> out;
        for (const auto& line : open(name)->commandLog()) {
            if (line.compare(0, 6, "write ") == 0) out.push_back(line);
        }
        return out;
    }
    size_t Commands(const char* name) { return open(name)->commandLog().size(); }

    // Every progress call must carry a total of 100; the done values, which are percentages, are
    // collected when a vector is given.
    std::string Migrate(int from, int to, std::vector<int>* percents = nullptr) {
        return m_.migrateDisk(from, to, [percents](int total, int done) {
            EXPECT_EQ(total, 100);
            if (percents) percents->push_back(done);
        });
    }

    MigrationMagican m_;
    std::vector<std::shared_ptr<DeviceEntry>> entries_;
    int source_ = -1, target_ = -1, small_ = -1;
};

TEST_F(MigrationSim, CopiesEveryByteOntoADriveOfEqualSize) {
    const std::string before = Image("src", kDriveBytes);
    std::vector<int> percents;
    EXPECT_EQ(Migrate(source_, target_, &percents), ErrorCodeResult(0));
    EXPECT_EQ(Image("tgt", kDriveBytes), before);
    EXPECT_EQ(Image("src", kDriveBytes), before);  // the source is only read
    EXPECT_TRUE(Writes("src").empty());
    ASSERT_EQ(percents.size(), 17u);  // one call per 1 MiB chunk, one for the last sector
    // The first chunk is 2048 of 32769 sectors, 6.25 percent, reported as 6.
    EXPECT_EQ(percents.front(), 6);
    EXPECT_EQ(percents.back(), 100);
    // After a success neither the service's busy flag nor the migration task is left raised.
    EXPECT_FALSE(m_.isBusy());
    EXPECT_FALSE(m_.Task().IsRunning());
}

TEST_F(MigrationSim, AnOddSizeEndsWithAOneSectorChunk) {
    // The entry, not the drive, sets how much is copied: 2049 sectors are one 2048-sector chunk,
    // reported as 99 because 2048 of 2049 is 99.95, and then a last single sector that brings it
    // to 100.
    Entry(source_)->sectorCount = 2049;
    std::vector<int> percents;
    EXPECT_EQ(Migrate(source_, target_, &percents), ErrorCodeResult(0));
    EXPECT_EQ(percents, (std::vector<int>{99, 100}));
    EXPECT_EQ(Image("tgt", 2049 * 512), Image("src", 2049 * 512));
}

TEST_F(MigrationSim, RefusalsLeaveBothDrivesUntouched) {
    const std::string src = Image("src", kDriveBytes), tgt = Image("tgt", kDriveBytes),
                      small = Image("small", kDriveBytes - 512);
    struct Case {
        const char* what;
        std::function<void()> arrange;
        int from, to, code;
    } cases[] = {
        {"target one sector smaller", [] {}, source_, small_, kMigrateTargetTooSmall},
        {"target holds the system", [&] { Entry(target_)->systemVolume = true; }, source_, target_,
         kMigrateTargetSystem},
        {"source not listed", [] {}, 77, target_, kNoDriveSelected},
        {"target not listed", [] {}, source_, 77, kNoDriveSelected},
        {"source is the target", [] {}, target_, target_, kNoDriveSelected},
        {"source of no sectors", [&] { Entry(source_)->sectorCount = 0; }, source_, target_,
         kMigrateReadFailed},
    };
    // Each case starts with no system volume and with the source's full 32769 sectors, so what one
    // case arranges never carries into the next.
    for (const auto& c : cases) {
        for (auto& e : entries_) e->systemVolume = false;
        Entry(source_)->sectorCount = kDriveBytes / 512;
        c.arrange();
        EXPECT_EQ(Migrate(c.from, c.to), ErrorCodeResult(c.code)) << c.what;
        EXPECT_TRUE(Writes("tgt").empty() && Writes("small").empty()) << c.what;
    }
    // After all cases every image still matches its snapshot byte for byte.
    EXPECT_EQ(Image("src", kDriveBytes), src);
    EXPECT_EQ(Image("tgt", kDriveBytes), tgt);
    EXPECT_EQ(Image("small", kDriveBytes - 512), small);
}

TEST_F(MigrationSim, ADriveNotInTheTableIsNotOpened) {
    EXPECT_EQ(Migrate(source_, 77), ErrorCodeResult(kNoDriveSelected));
    // Nothing at all reached the source: the unlisted target was refused before any drive was
    // opened.
    EXPECT_EQ(Commands("src"), 0u);
}

TEST_F(MigrationSim, ReadAndWriteFailuresAnswerTheirCodes) {
    drivesim::Fault fault;
    fault.kind = "read";
    // A single failed read on the source is enough for the read-failure code.
    fault.failCount = 1;
    ASSERT_TRUE(open("src")->addFault(fault));
    EXPECT_EQ(Migrate(source_, target_), ErrorCodeResult(kMigrateReadFailed));

    // The clean is the first write: a target that refuses it is a failure too.
    fault.kind = "write";
    ASSERT_TRUE(open("tgt")->addFault(fault));
    EXPECT_EQ(Migrate(source_, target_), ErrorCodeResult(kMigrateWriteFailed));

    // Pulled out in the middle of the copy: two table writes and two chunks got through.
    Put(source_, (3 << 20) / 2, 'M', 512);
    Put(source_, 3 << 20, 'N', 512);
    drivesim::Fault pull;
    pull.kind = "write";
    pull.detachAfter = 4;
    ASSERT_TRUE(open("tgt")->addFault(pull));
    EXPECT_EQ(Migrate(source_, target_), ErrorCodeResult(kMigrateWriteFailed));
    EXPECT_FALSE(m_.isBusy());
    ASSERT_TRUE(open("tgt")->attach());
    const std::string copied = Image("tgt", 4 << 20);
    EXPECT_EQ(copied.substr((3 << 20) / 2, 512), std::string(512, 'M'));
    EXPECT_EQ(copied.substr(3 << 20, 512), std::string(512, '\0'));
}

TEST_F(MigrationSim, AStopEndsTheCopyAndTheNextMigrationSucceeds) {
    std::vector<int> percents;
    const std::string answer = m_.migrateDisk(source_, target_, [&](int, int done) {
        percents.push_back(done);
        // Chunks report 6, 12, 18 and 24 percent (8192 of 32769 sectors is 24.99), so the fifth
        // report, 31, is the first at or past 25 and is where stop is called.
        if (done >= 25) m_.stop();
    });
    EXPECT_EQ(answer, ErrorCodeResult(kStoppedByUser));
    EXPECT_EQ(percents, (std::vector<int>{6, 12, 18, 24, 31}));  // ends after the chunk
    EXPECT_FALSE(m_.isBusy());

    // A stop does not carry over: the next migration copies the whole drive.
    EXPECT_EQ(Migrate(source_, target_), ErrorCodeResult(0));
    EXPECT_EQ(Image("tgt", kDriveBytes), Image("src", kDriveBytes));
}

TEST_F(MigrationSim, ATargetInUseElsewhereIsRefusedUntouched) {
    auto holder = platform::openDisk(target_);
    ASSERT_TRUE(holder);
    // Another handle's exclusive lock on the target makes the migration refuse it without writing;
    // once the lock is released, the same pair migrates.
    ASSERT_TRUE(holder.value->lockExclusive());
    EXPECT_EQ(Migrate(source_, target_), ErrorCodeResult(kSelectDriveFailed));
    EXPECT_TRUE(Writes("tgt").empty());
    holder.value->unlockExclusive();
    EXPECT_EQ(Migrate(source_, target_), ErrorCodeResult(0));
}

// A drive pulled and another plugged in gets the same number while the table
// still lists the old one: neither disk is touched.
TEST_F(MigrationSim, AnotherDriveUnderAListedNumberIsNeitherWrittenNorCopied) {
    // Which drive is replaced and the code expected: a replaced target fails selection, and a
    // replaced source fails to open as the source.
    struct Case {
        const char* swapped;
        int code;
    } cases[] = {{"tgt", kSelectDriveFailed}, {"src", kMigrateSourceOpenFailed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.swapped);
        const int number = std::string(c.swapped) == "src" ? source_ : target_;
        // The drive is removed and a new one with its own serial is created; it must come back
        // under the same number that the table still lists.
        ASSERT_TRUE(drivesim::removeDrive(root(), c.swapped));
        drivesim::DriveSpec spec;
        spec.capacityBytes = kDriveBytes;
        spec.fileSystem = "";
        spec.serial = "KRE9999999999";
        ASSERT_EQ(create("newcomer", spec), number);
        Put(number, 0, 'N', 512);
        const std::string newcomer = Image("newcomer", kDriveBytes);
        const char* other = std::string(c.swapped) == "src" ? "tgt" : "src";
        const std::string untouched = Image(other, kDriveBytes);
        open("newcomer")->clearCommandLog();
        open(other)->clearCommandLog();

        // Migrates the pair as the table still lists it from SetUp.
        EXPECT_EQ(Migrate(source_, target_), ErrorCodeResult(c.code));
        EXPECT_TRUE(Writes("newcomer").empty());
        EXPECT_TRUE(Writes(other).empty());
        EXPECT_EQ(Image("newcomer", kDriveBytes), newcomer);
        EXPECT_EQ(Image(other, kDriveBytes), untouched);
        EXPECT_FALSE(m_.isBusy());

        // The drive comes back under its number: the listed pair migrates again.
        ASSERT_TRUE(drivesim::removeDrive(root(), "newcomer"));
        drivesim::DriveSpec back;
        back.capacityBytes = kDriveBytes;
        back.cdromBytes = 2048 * 16;
        back.fileSystem = "";
        back.serial =
            (c.swapped == std::string("src") ? Entry(source_) : Entry(target_))->serialNumber;
        ASSERT_EQ(create(c.swapped, back), number);
    }
    EXPECT_EQ(Migrate(source_, target_), ErrorCodeResult(0));
}

}  // namespace

}  // namespace sealcore
