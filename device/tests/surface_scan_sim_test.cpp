// The surface scan of a simulated drive: listed by the drive list and
// selected, the quick scan on the folder that stands for the drive's volume,
// the timed scan on the SMART data the drive answers.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "bridge_sim_scene.h"
#include "device/service/disk_magican.h"
#include "device_test_support.h"
#include "platform/paths.h"

namespace sealcore {

namespace {

namespace fs = std::filesystem;

class ScanSimMagican : public DiskMagican {
  public:
    ScanTask& Task() { return scanTask_; }
};

class ScanSim : public bridgetest::SimScene {
  protected:
    void SetUp() override {
        devicetest::UseOutputFolderAsProgramFolder();  // SMART description files

        drivesim::DriveSpec spec;
        spec.serial = "KRE2301000042";
        spec.smart = drivesim::defaultSmartAttributes();
        for (auto& a : spec.smart) {
            if (a.id == 5) a.raw = 3;
            if (a.id == 161) a.raw = 0;  // no spare blocks left
        }
        number_ = create("a", spec);
        ASSERT_EQ(Parse(m_.getLocalDiskInfo()).size(), 1u);
        ASSERT_EQ(Parse(m_.setTargetPhysicalDisk(number_))["ErrorCode"], 0);
        volume_ = open("a")->mountPoint();

        ScanTask& task = m_.Task();
        task.SetClock([this] { return now_ / 1000; });
        task.SetSleeper([this](std::chrono::milliseconds d) { now_ += d.count(); });
        task.SetSpaceProbe([](const platform::Folder& root) {
            auto real = platform::fileSystemSpace(root);
            if (real)
                real.value.availableBytes = std::min<uint64_t>(real.value.availableBytes, 6 << 20);
            return real;
        });
    }

    void TearDown() override { platform::setProgramFolder({}); }

    static Json::Value Parse(const std::string& text) { return devicetest::ParseJson(text); }

    ScanSimMagican m_;
    int number_ = -1;
    fs::path volume_;
    int64_t now_ = 1'000'000;
};

TEST_F(ScanSim, QuickScanOfTheDrivesVolume) {
    ASSERT_EQ(m_.getDefaultPath(), volume_.string() + "/");
    std::ofstream(volume_ / "1.scan") << "a file of the user's";
    std::vector<int> percents;
    bool sawTestFile = false;
    const Json::Value r = Parse(m_.diskScan(0, [&](int total, int done, int) {
        EXPECT_EQ(total, 100);
        percents.push_back(done);
        if (done == 20) sawTestFile = fs::exists(volume_ / "2.scan");
    }));
    EXPECT_EQ(r["ErrorCode"], 0);
    EXPECT_EQ(r["BadInfo"].asUInt64(), 0u);
    EXPECT_EQ(r["StatusResult"], 0);
    EXPECT_EQ(r["Scaned"], "1 GB");
    EXPECT_TRUE(sawTestFile);
    EXPECT_EQ(percents.back(), 100);
    // Only the user's file is left on the volume.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(volume_)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"1.scan"});
}

TEST_F(ScanSim, AVolumeGoneSinceTheSelectionIsNotScanned) {
    // The drive is pulled; its mount folder is left behind, empty, on the
    // file system that held it, as a mount point in fstab would be.
    ASSERT_TRUE(open("a")->detach());
    fs::create_directories(volume_);
    const Json::Value r = Parse(m_.diskScan(0, nullptr));
    EXPECT_EQ(r["ErrorCode"], 200128);
    EXPECT_TRUE(fs::is_empty(volume_));
}

// The scan's folder is where the selected drive's own volume is mounted at
// the scan's start, never a folder the caller names: another drive's volume
// stays as it was, also one that took the selected drive's number since.
TEST_F(ScanSim, OnlyTheSelectedDrivesVolumeIsScanned) {
    drivesim::DriveSpec other;
    other.serial = "KRE2301000043";
    create("b", other);
    const fs::path otherVolume = open("b")->mountPoint();
    EXPECT_EQ(Parse(m_.diskScan(0, nullptr))["ErrorCode"], 0);
    EXPECT_TRUE(fs::is_empty(otherVolume));
    EXPECT_TRUE(fs::is_empty(volume_));

    // The selected drive pulled, a newcomer under its number before the list is read again.
    ASSERT_TRUE(drivesim::removeDrive(root(), "a"));
    drivesim::DriveSpec newcomer;
    newcomer.serial = "KRE2301000044";
    ASSERT_EQ(create("c", newcomer), number_);
    const fs::path newcomerVolume = open("c")->mountPoint();
    EXPECT_EQ(Parse(m_.diskScan(0, nullptr))["ErrorCode"], 200128);
    EXPECT_TRUE(fs::is_empty(newcomerVolume));
    EXPECT_TRUE(fs::is_empty(otherVolume));
}

TEST_F(ScanSim, TimedScanReadsTheDrivesSmartFirst) {
    const Json::Value r = Parse(m_.diskScan(1, nullptr));
    EXPECT_EQ(r["ErrorCode"], 0);
    EXPECT_EQ(r["BadInfo"].asUInt64(), 3u);
    EXPECT_EQ(r["Optimed"].asUInt64(), 3u);
    EXPECT_EQ(r["StatusResult"], 1);  // attribute 161 is 0
    EXPECT_EQ(r["Scaned"], "931.51 GB");
    EXPECT_FALSE(m_.isBusy());
}

// The drive pulled while the scan counts down: the scan asks the drive at
// each tick and ends with 200111 at the first that finds it gone.
TEST_F(ScanSim, ADrivePulledWhileTheScanCountsEndsIt) {
    for (const int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(open("a")->attach());
        ASSERT_EQ(Parse(m_.getLocalDiskInfo()).size(), 1u);
        ASSERT_EQ(Parse(m_.setTargetPhysicalDisk(number_))["ErrorCode"], 0);
        drivesim::Fault pull;
        pull.kind = "test-unit-ready";
        pull.detachAfter = 3;  // three ticks find it, then it is pulled
        ASSERT_TRUE(open("a")->addFault(pull));
        int last = -1;
        const Json::Value r = Parse(m_.diskScan(mode, [&](int, int done, int) { last = done; }));
        EXPECT_EQ(r["ErrorCode"], 200111);
        EXPECT_FALSE(open("a")->info().attached);
        EXPECT_LT(last, 100);
        EXPECT_FALSE(m_.isBusy());
    }
}

TEST_F(ScanSim, AStopFromAnotherThreadEndsTheScan) {
    std::atomic<bool> started{false}, stopped{false};
    std::thread stopper([&] {
        while (!started) std::this_thread::yield();
        m_.stop();
        stopped = true;
    });
    const Json::Value r = Parse(m_.diskScan(0, [&](int, int done, int) {
        if (done < 10 || started) return;
        started = true;
        while (!stopped) std::this_thread::yield();  // the stop lands in the write phase
    }));
    stopper.join();
    EXPECT_EQ(r["ErrorCode"], kStoppedByUser);
    EXPECT_TRUE(fs::is_empty(volume_));
    EXPECT_FALSE(m_.isBusy());
}

}  // namespace

}  // namespace sealcore
