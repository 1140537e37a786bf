// The surface scan on a real temporary folder, with its waits and clock
// replaced (a 90-second scan takes no time) and the free space it sees chosen.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "device/report/device_result.h"
#include "device/scan/scan_task.h"
#include "device/service/disk_magican.h"
#include "device/smart/smart_attribute_table.h"
#include "device/wire/scan_pattern.h"
#include "testsupport/test_folder.h"

namespace sealcore {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Call {
    int total, done, remaining;
    bool operator==(const Call& o) const {
        return total == o.total && done == o.done && remaining == o.remaining;
    }
};

// A scan task on a folder: a fake clock that the sleeper moves on, a chosen
// amount of free space, and a record of every progress call and wait.
class ScanFolder : public ::testing::Test {
  protected:
    void SetUp() override { Wire(task_); }

    void Wire(ScanTask& task) {
        task.SetClock([this] { return now_ / 1000; });
        task.SetSleeper([this](std::chrono::milliseconds d) {
            sleeps_.push_back(int(d.count()));
            now_ += d.count();
            if (onSleep_) onSleep_(int(d.count()));
        });
        task.SetSpaceProbe([this](const platform::Folder& root) {
            auto real = platform::fileSystemSpace(root);
            if (real) real.value.availableBytes = std::min(real.value.availableBytes, free_);
            return real;
        });
    }

    OperationProgress Recorder() {
        return FromScanCallback([this](int t, int d, int r) {
            calls_.push_back({t, d, r});
            if (onProgress_) onProgress_(d);
        });
    }

    std::string Root() const { return folder_.path().string() + "/"; }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder_.path()))
            out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
    int Count(int ms) const { return int(std::count(sleeps_.begin(), sleeps_.end(), ms)); }

    bool QuickScan(uint64_t* bad) {
        task_.Setup(0, Root(), nullptr, Recorder());
        uint32_t a161 = 0;
        return task_.Run(bad, &a161).ok();
    }

    // The drive claims of entries that stand for no disk, in a folder of the
    // test's own: tests run side by side give their entries the same numbers.
    TestFolder ipcFolder_;
    ScopedEnv ipcEnv_{"XDG_RUNTIME_DIR", ipcFolder_.path().string()};
    TestFolder folder_;
    ScanTask task_;
    int64_t now_ = 5'000'000;  // milliseconds
    uint64_t free_ = 3 << 20;
    std::vector<int> sleeps_;
    std::vector<Call> calls_;
    std::function<void(int)> onSleep_;
    std::function<void(int)> onProgress_;
};

TEST(ScanPattern, BlocksCarryTheirOffsetAndAreReproducible) {
    std::vector<uint8_t> a(2048), b(2048);
    FillScanPattern(a.data(), a.size(), 1024);
    FillScanPattern(b.data(), b.size(), 1024);
    EXPECT_EQ(a, b);
    uint32_t w0, w128;
    std::memcpy(&w0, &a[0], 4);
    std::memcpy(&w128, &a[512], 4);
    EXPECT_EQ(w0, 1024u);
    EXPECT_EQ(w128, 1536u);
    // Each block depends on its own offset only: the block at 1536 is the same
    // whether made alone or as part of a longer run.
    std::vector<uint8_t> one(512);
    FillScanPattern(one.data(), 512, 1536);
    EXPECT_TRUE(std::equal(one.begin(), one.end(), a.begin() + 512));
    // Blocks differ from each other beyond word 0.
    EXPECT_FALSE(std::equal(a.begin() + 4, a.begin() + 512, a.begin() + 516));
}

TEST(ScanPattern, CountsDifferingWordsAndTrailingParts) {
    std::vector<uint8_t> d(1024);
    FillScanPattern(d.data(), d.size(), 0);
    EXPECT_EQ(CountScanPatternErrors(d.data(), d.size(), 0), 0u);
    EXPECT_EQ(CountScanPatternErrors(d.data(), d.size(), 512), 256u);  // another offset: all differ
    d[4] ^= 1;
    d[7] ^= 0x80;  // same word
    d[600] ^= 0xFF;
    EXPECT_EQ(CountScanPatternErrors(d.data(), d.size(), 0), 2u);
    EXPECT_EQ(CountScanPatternErrors(d.data(), 602, 0), 2u);  // a part word counts as a word
    EXPECT_TRUE(IsScanPatternStart(d.data() + 0, 512) == false);
    FillScanPattern(d.data(), 512, 0);
    EXPECT_TRUE(IsScanPatternStart(d.data(), 512));
    EXPECT_FALSE(IsScanPatternStart(d.data(), 511));
}

TEST_F(ScanFolder, QuickScanWritesWhatIsFreeVerifiesAndCleansUp) {
    free_ = (3 << 20) + 300;  // not a whole sector
    uint64_t bad = 0;
    ASSERT_TRUE(QuickScan(&bad));
    EXPECT_EQ(task_.Result(), 0);
    EXPECT_EQ(bad, 0u);
    EXPECT_TRUE(Names().empty());  // the test files are gone
    ASSERT_EQ(task_.DurationSeconds() >= 90 && task_.DurationSeconds() <= 105, true);

    // Progress: 0, the write steps to 20, the verify steps to 30, the rest to
    // 99 in one-second steps, then 100 with nothing left.
    ASSERT_FALSE(calls_.empty());
    EXPECT_EQ(calls_.front().done, 0);
    EXPECT_EQ(calls_.back(), (Call{100, 100, 0}));
    int lastDone = -1;
    for (const auto& c : calls_) {
        EXPECT_EQ(c.total, 100);
        EXPECT_GE(c.done, lastDone);
        EXPECT_GE(c.remaining, 0);
        lastDone = c.done;
    }
    // The waits: two settle pauses, then one second per second left.
    EXPECT_EQ(Count(500), 2);
    EXPECT_EQ(Count(1000), task_.DurationSeconds() - 1);  // a second went on the two pauses
}

// Also when most chunks are written side by side into a file of full length,
// ending in a part of a chunk.
TEST_F(ScanFolder, TheFileHoldsTheFreeSpaceInWholeSectors) {
    for (uint64_t free : {(uint64_t(3) << 20) + 300, (uint64_t(13) << 20) + 8192 + 300}) {
        SCOPED_TRACE(free);
        free_ = free;
        sleeps_.clear();
        uint64_t size = 0;
        onSleep_ = [&](int ms) {  // the pause before verification: the file is complete
            if (ms != 500 || Count(500) != 2) return;
            size = fs::file_size(folder_.path() / "1.scan");
        };
        uint64_t bad = 0;
        ASSERT_TRUE(QuickScan(&bad));
        EXPECT_EQ(bad, 0u);
        const uint32_t sector = platform::fileSystemSpace(Root()).value.sectorSize;
        EXPECT_EQ(size, free_ - free_ % sector);
        EXPECT_TRUE(Names().empty());
    }
}

// The test files are the scan's own: owner-only, as the speed test's file.
TEST_F(ScanFolder, TestFilesAreOwnerOnly) {
    fs::perms mode = fs::perms::unknown;
    onSleep_ = [&](int ms) {
        if (ms == 500 && Count(500) == 2)
            mode = fs::status(folder_.path() / "1.scan").permissions();
    };
    uint64_t bad = 0;
    ASSERT_TRUE(QuickScan(&bad));
    EXPECT_EQ(mode, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ScanFolder, ChangedDataIsCountedNotFailed) {
    onSleep_ = [&](int ms) {
        if (ms != 500 || Count(500) != 2) return;
        std::fstream f(folder_.path() / "1.scan", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(4096 + 8);
        f.write("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8);  // two words
        f.seekp((2 << 20) + 100);
        f.write("X", 1);
    };
    task_.Setup(0, Root(), nullptr, Recorder());
    uint64_t bad = 0;
    uint32_t a161 = 0;
    EXPECT_TRUE(task_.Run(&bad, &a161));
    EXPECT_EQ(bad, 3u);
    EXPECT_TRUE(Names().empty());
}

TEST_F(ScanFolder, ATestFileWhoseFirstBlockChangedIsStillRemoved) {
    onSleep_ = [&](int ms) {
        if (ms != 500 || Count(500) != 2) return;
        std::fstream f(folder_.path() / "1.scan", std::ios::in | std::ios::out | std::ios::binary);
        f.write("\0\0\0\1", 4);  // word 0 of block 0
    };
    uint64_t bad = 0;
    EXPECT_TRUE(QuickScan(&bad));
    EXPECT_EQ(bad, 1u);
    EXPECT_TRUE(Names().empty());
}

TEST_F(ScanFolder, NoFreeSpaceOrNoTargetAnswers200128AndWritesNothing) {
    for (const std::string& target : {Root(), std::string()}) {
        free_ = target.empty() ? 1 << 30 : 100;  // less than a sector
        task_.Setup(0, target, nullptr, Recorder());
        uint64_t bad = 0;
        uint32_t a161 = 0;
        EXPECT_FALSE(task_.Run(&bad, &a161));
        EXPECT_EQ(task_.Result(), kCapacityReadFailed) << target;
        EXPECT_TRUE(Names().empty());
    }
}

TEST_F(ScanFolder, OtherFilesNamedLikeTestFilesAreLeftAlone) {
    std::ofstream(folder_.path() / "1.scan") << "the user's notes";
    std::ofstream(folder_.path() / "holiday.scan") << "a scanned photo";
    std::ofstream(folder_.path() / "3.SCAN") << "another";
    // A test file a crashed scan left behind is recognised by its pattern.
    {
        std::vector<uint8_t> stale(8192);
        FillScanPattern(stale.data(), stale.size(), 0);
        std::ofstream(folder_.path() / "2.scan", std::ios::binary)
            .write(reinterpret_cast<char*>(stale.data()), std::streamsize(stale.size()));
    }
    std::vector<std::string> written;
    onSleep_ = [&](int ms) {
        if (ms == 500 && Count(500) == 2) written = task_.WrittenFiles();
    };
    uint64_t bad = 0;
    ASSERT_TRUE(QuickScan(&bad));
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(written, std::vector<std::string>{Root() + "2.scan"});  // 1.scan is taken
    EXPECT_EQ(Names(), (std::vector<std::string>{"1.scan", "3.SCAN", "holiday.scan"}));
    std::ifstream in(folder_.path() / "1.scan");
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "the user's notes");
}

TEST_F(ScanFolder, StopWhileWritingAnswers100101AndRemovesTheTestFile) {
    free_ = 8 << 20;
    onProgress_ = [&](int done) {
        if (done > 0 && done < 20) task_.Stop();
    };
    uint64_t bad = 0;
    EXPECT_FALSE(QuickScan(&bad));
    EXPECT_EQ(task_.Result(), kStoppedByUser);
    EXPECT_FALSE(task_.IsRunning());
    EXPECT_TRUE(Names().empty());
    EXPECT_EQ(Count(1000), 0);  // no rest phase

    // The next scan on the same task runs whole.
    onProgress_ = nullptr;
    EXPECT_TRUE(QuickScan(&bad));
    EXPECT_EQ(task_.Result(), 0);
}

TEST_F(ScanFolder, StopWhileVerifyingOrRestingAnswers100101) {
    for (int at : {25, 50}) {
        calls_.clear();
        onProgress_ = [&, at](int done) {
            if (done >= at) task_.Stop();
        };
        uint64_t bad = 0;
        EXPECT_FALSE(QuickScan(&bad));
        EXPECT_EQ(task_.Result(), kStoppedByUser) << at;
        EXPECT_TRUE(Names().empty()) << at;
        EXPECT_NE(calls_.back().done, 100) << at;
    }
}

TEST_F(ScanFolder, AStopBeforeTheRunIsKept) {
    task_.Setup(0, Root(), nullptr, Recorder());
    EXPECT_TRUE(task_.IsRunning());  // armed
    task_.Stop();
    uint64_t bad = 0;
    uint32_t a161 = 0;
    EXPECT_FALSE(task_.Run(&bad, &a161));
    EXPECT_EQ(task_.Result(), kStoppedByUser);
    EXPECT_TRUE(sleeps_.empty());
    EXPECT_TRUE(calls_.empty());
}

TEST_F(ScanFolder, AnUnreadableTestFileFailsVerificationWith200119) {
    onSleep_ = [&](int ms) {
        if (ms != 500 || Count(500) != 2) return;
        fs::remove(folder_.path() / "1.scan");
        fs::create_directory(folder_.path() / "1.scan");  // opens, but reads fail
    };
    uint64_t bad = 0;
    EXPECT_FALSE(QuickScan(&bad));
    EXPECT_EQ(task_.Result(), kScanVerifyFailed);
}

// What was written and cannot be read back is not a clean surface.
TEST_F(ScanFolder, ATestFileGoneOrCutShortFailsVerificationWith200119) {
    free_ = 3 << 20;
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"gone", [&] { fs::remove(folder_.path() / "1.scan"); }},
        {"cut short", [&] { fs::resize_file(folder_.path() / "1.scan", 1 << 20); }},
        {"cut inside a chunk",
         [&] { fs::resize_file(folder_.path() / "1.scan", (2 << 20) + 4096); }},
        {"empty", [&] { fs::resize_file(folder_.path() / "1.scan", 0); }},
    };
    for (const auto& [what, damage] : cases) {
        SCOPED_TRACE(what);
        sleeps_.clear();
        onSleep_ = [&](int ms) {
            if (ms == 500 && Count(500) == 2) damage();
        };
        uint64_t bad = 0;
        EXPECT_FALSE(QuickScan(&bad));
        EXPECT_EQ(task_.Result(), kScanVerifyFailed);
        EXPECT_EQ(bad, 0u);
        EXPECT_TRUE(Names().empty());
    }
}

TEST_F(ScanFolder, TimedScanReadsSmartAndOnlyReports) {
    auto table = std::make_shared<SmartAttributeTable>();
    SmartAttribute a5, a161;
    a5.id = 5;
    a5.raw = 7;
    a161.id = 161;
    a161.raw = 0x100000005ull;  // only the low 32 bits count
    table->records = {a5, a161};

    task_.Setup(1, Root(), table, Recorder());
    EXPECT_TRUE(task_.Timed());
    const int d = task_.DurationSeconds();
    EXPECT_TRUE(d >= 900 && d <= 1155) << d;
    uint64_t bad = 0;
    uint32_t attr161 = 0;
    EXPECT_TRUE(task_.Run(&bad, &attr161));
    EXPECT_EQ(bad, 7u);
    EXPECT_EQ(attr161, 5u);
    EXPECT_EQ(Count(2000), d / 2);
    EXPECT_EQ(int(sleeps_.size()), d / 2);
    ASSERT_EQ(int(calls_.size()), d / 2 + 1);
    EXPECT_EQ(calls_[1], (Call{100, 200 / d, d - 4}));
    EXPECT_EQ(calls_.back(), (Call{100, 100, 0}));
    EXPECT_TRUE(Names().empty());
}

TEST_F(ScanFolder, TimedScanWithoutSmartOrAnEmptyTargetStillRuns) {
    task_.Setup(2, "", nullptr, Recorder());
    uint64_t bad = 0;
    uint32_t attr161 = 0;
    EXPECT_TRUE(task_.Run(&bad, &attr161));
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(attr161, 0u);
    EXPECT_EQ(calls_.back(), (Call{100, 100, 0}));
}

TEST_F(ScanFolder, DurationsStayInTheirRanges) {
    for (int i = 0; i < 20; ++i) {
        task_.Setup(0, Root(), nullptr, nullptr);
        EXPECT_TRUE(task_.DurationSeconds() >= 90 && task_.DurationSeconds() <= 105);
    }
}

// diskScan through the service object.
class ScanMagican : public DiskMagican {
  public:
    // These entries stand for no disk: the recorded folder is the volume.
    ScanMagican() {
        volumeRootOf_ = [this](const DeviceEntry&) { return targetVolumeRoot(); };
        presenceOf_ = [this](const DeviceEntry&) {
            return [this] { return ++probes <= pullAfter; };
        };
    }
    // The drive is there for this many probes of a scan, then gone.
    int pullAfter = 1 << 30;
    int probes = 0;
    void Select(std::shared_ptr<DeviceEntry> entry) {
        installTable({entry});
        selection_.select(table_, entry->physicalNumber, [](const DeviceEntry&) { return true; });
    }
    // Drive 2, with a SMART table of nothing, its volume the folder root.
    void SelectDriveOn(const std::string& root) {
        auto entry = std::make_shared<DeviceEntry>();
        entry->physicalNumber = 2;
        entry->setHealth(std::make_shared<SmartAttributeTable>());
        Select(entry);
        setTargetVolumeRoot(root);
    }
    ScanTask& Task() { return scanTask_; }
    // Runs while diskScan looks for the drive's volume, before the scan runs.
    void WhileFindingTheVolume(std::function<void()> f) {
        volumeRootOf_ = [this, f = std::move(f)](const DeviceEntry&) {
            if (f) f();
            return targetVolumeRoot();
        };
    }
};

Json::Value Parse(const std::string& text) {
    Json::Value v;
    EXPECT_TRUE(Json::Reader().parse(text, v)) << text;
    return v;
}

TEST_F(ScanFolder, DiskScanAnswersBothModesAndScansAgainAfterATimedScan) {
    ScanMagican m;
    Wire(m.Task());
    auto entry = std::make_shared<DeviceEntry>();
    entry->valid = 1;
    entry->physicalNumber = 4;
    entry->sectorCount = 1000215216;
    auto table = std::make_shared<SmartAttributeTable>();
    SmartAttribute a5;
    a5.id = 5;
    a5.raw = 3;
    table->records = {a5};  // no attribute 161
    entry->setHealth(table);
    m.Select(entry);
    m.setTargetVolumeRoot(folder_.path().string());  // without its final '/'

    bool busyDuring = false;
    auto progress = [&](int, int, int) { busyDuring = m.isBusy(); };
    const Json::Value quick = Parse(m.diskScan(0, progress));
    EXPECT_EQ(quick["ErrorCode"], 0);
    EXPECT_EQ(quick["BadInfo"].asUInt64(), 0u);
    EXPECT_EQ(quick["Scaned"], "1 GB");
    EXPECT_EQ(quick["Optimed"], 0);
    EXPECT_EQ(quick["StatusResult"], 0);
    EXPECT_EQ(quick.size(), 5u);
    EXPECT_TRUE(busyDuring);
    EXPECT_FALSE(m.isBusy());

    const Json::Value timed = Parse(m.diskScan(1, progress));
    EXPECT_EQ(timed["ErrorCode"], 0);
    EXPECT_EQ(timed["BadInfo"].asUInt64(), 3u);
    EXPECT_EQ(timed["Optimed"].asUInt64(), 3u);
    EXPECT_EQ(timed["Scaned"], "476.94 GB");
    EXPECT_EQ(timed["StatusResult"], 1);  // attribute 161 is missing

    sleeps_.clear();
    const Json::Value again = Parse(m.diskScan(0, progress));
    EXPECT_EQ(again["ErrorCode"], 0);
    EXPECT_EQ(Count(500), 2);  // wrote and verified again
    EXPECT_TRUE(Names().empty());
}

TEST_F(ScanFolder, DiskScanStoppedThroughTheServiceObject) {
    ScanMagican m;
    Wire(m.Task());
    m.SelectDriveOn(Root());
    auto progress = [&](int, int done, int) {
        if (done >= 40) m.stop();
    };
    const Json::Value r = Parse(m.diskScan(0, progress));
    EXPECT_EQ(r["ErrorCode"], kStoppedByUser);
    EXPECT_FALSE(m.isBusy());
    EXPECT_TRUE(Names().empty());
}

TEST_F(ScanFolder, AStopBeforeTheScanRunsIsKeptAndTheNextScanRuns) {
    // The caller sees the scan as started (busy) while the service object
    // still looks for the drive's volume; a stop() then must end the scan.
    for (const int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        ScanMagican m;
        Wire(m.Task());
        m.SelectDriveOn(Root());
        bool busyAtStop = false;
        m.WhileFindingTheVolume([&] {
            busyAtStop = m.isBusy();
            m.stop();
        });
        int reports = 0;
        const Json::Value stopped = Parse(m.diskScan(mode, [&](int, int, int) { ++reports; }));
        EXPECT_TRUE(busyAtStop);
        EXPECT_EQ(stopped["ErrorCode"], kStoppedByUser);
        EXPECT_EQ(reports, 0);
        EXPECT_TRUE(Names().empty());
        EXPECT_FALSE(m.isBusy());

        // The stop belonged to that scan only.
        m.WhileFindingTheVolume(nullptr);
        const Json::Value next = Parse(m.diskScan(mode, nullptr));
        EXPECT_EQ(next["ErrorCode"], 0);
        EXPECT_TRUE(Names().empty());
    }
}

// A drive pulled while a scan counts its time down ends the scan at the next
// tick with 200111; it does not end as a success.
TEST_F(ScanFolder, APulledDriveEndsTheScanAtTheNextTick) {
    for (const int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        ScanMagican m;
        Wire(m.Task());
        m.SelectDriveOn(Root());
        m.pullAfter = 3;
        calls_.clear();
        const Json::Value r = Parse(m.diskScan(mode, [&](int t, int d, int l) {
            calls_.push_back({t, d, l});
        }));
        EXPECT_EQ(r["ErrorCode"], kNoDriveSelected);
        EXPECT_EQ(m.probes, 4);
        ASSERT_FALSE(calls_.empty());
        EXPECT_LT(calls_.back().done, 100);
        EXPECT_TRUE(Names().empty());
        EXPECT_FALSE(m.isBusy());
    }
}

TEST(DiskScan, WithoutADriveOnlyTheCode) {
    DiskMagican m;
    EXPECT_EQ(m.diskScan(1, nullptr), ErrorCodeResult(kNoDriveSelected));
}

}  // namespace

}  // namespace sealcore
