// Erase, scan and firmware update through the loaded plugin on simulated
// drives: the records the page receives, what the drive holds afterwards, and
// a drive pulled in the middle of each.
#include <QJsonObject>
#include <atomic>
#include <fstream>
#include <thread>

#include "device/tests/update_package_builder.h"
#include "drivesim/scene_time.h"
#include "loaded_plugin.h"
#include "platform/registry.h"

namespace loadedtest {
namespace {

namespace fs = std::filesystem;

// The kinds of the commands a drive received ("erase", "write", ...).
std::vector<std::string> commandKinds(drivesim::Drive& drive) {
    std::vector<std::string> kinds;
    for (const auto& line : drive.commandLog()) kinds.push_back(line.substr(0, line.find(' ')));
    return kinds;
}

bool received(drivesim::Drive& drive, const std::string& kind) {
    const auto kinds = commandKinds(drive);
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

class LengthySim : public LoadedPlugin {
  protected:
    // The erase's and the update's settle times pass at once.
    void SetUp() override {
        LoadedPlugin::SetUp();
        ASSERT_TRUE(drivesim::setSceneTime(root(), drivesim::SceneTime::Simulated));
    }
    // A drive with a file of the user's on its volume, listed and selected.
    int selectedDrive(const std::string& serial) {
        drivesim::DriveSpec spec;
        spec.serial = serial;
        const int n = create("a", spec);
        std::ofstream(open("a")->mountPoint() / "holiday.txt") << "photos";
        select(n);
        return n;
    }

    // Status, code and percent of every record, in order.
    std::vector<std::tuple<int, int, int>> outline() {
        std::vector<std::tuple<int, int, int>> out;
        for (const auto& r : recorder.records()) out.emplace_back(r.status, r.code, r.percent);
        return out;
    }

    fs::path writePackage() {
        const fs::path path = packages_.path() / "fw.pkg";
        pkgtest::writeFile(path, pkgtest::buildPackage(packageSpec));
        return path;
    }

    pkgtest::PackageSpec packageSpec;

  private:
    TestFolder packages_;
};

TEST_F(LengthySim, AnEraseGivesTheDriveAFreshVolume) {
    const int n = selectedDrive("KRE2301000010");
    EXPECT_EQ(command("eraseDisk", {0, n}), 0);
    using R = std::tuple<int, int, int>;
    EXPECT_EQ(
        outline(),
        (std::vector<R>{
            {0, 0, 0}, {1, 0, 0}, {1, 0, 20}, {1, 0, 30}, {1, 0, 60}, {1, 0, 100}, {2, 0, 100}}));
    for (const auto& r : recorder.records()) {
        EXPECT_EQ(r.type, 0);
        EXPECT_EQ(r.event, "dataChanged");
    }
    EXPECT_EQ(recorder.records().back().message, "process finished [disk erase]");
    EXPECT_TRUE(received(*open("a"), "erase"));
    const auto info = open("a")->info();
    ASSERT_TRUE(info.volume);
    EXPECT_FALSE(fs::exists(info.volume->mountPoint / "holiday.txt"));
    // The refresh goes on after the erase.
    const size_t seen = recorder.notifications("DiskInfoChange").size();
    EXPECT_TRUE(waitForDiskInfo(seen, [](const Json::Value& v) { return v["ErrorCode"] == 0; }));
}

TEST_F(LengthySim, AnEraseOfADriveThePageDidNotSelectIsRefused) {
    const int n = selectedDrive("KRE2301000011");
    EXPECT_EQ(command("eraseDisk", {0, n + 1}), 200121);
    EXPECT_EQ(json(query("SetTargetPhysicalDisk", {n + 7}))["ErrorCode"], 200121);
    EXPECT_EQ(command("eraseDisk", {0, n + 7}), 200111);
    EXPECT_EQ(command("updateFw", {QString::fromStdString(writePackage().string()), n + 7}),
              200111);
    EXPECT_FALSE(received(*open("a"), "erase"));
    EXPECT_FALSE(received(*open("a"), "firmware"));
    EXPECT_TRUE(fs::exists(open("a")->mountPoint() / "holiday.txt"));
}

TEST_F(LengthySim, ADrivePulledDuringTheEraseKeepsItsData) {
    const int n = selectedDrive("KRE2301000012");
    drivesim::Fault pull;
    pull.kind = "erase";
    pull.detachAfter = 0;
    ASSERT_TRUE(open("a")->addFault(pull));
    open("a")->clearCommandLog();

    const int result = command("eraseDisk", {0, n});
    EXPECT_GE(result, 200000);
    const auto records = recorder.records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().status, 2);
    EXPECT_EQ(records.back().code, result);
    EXPECT_FALSE(open("a")->info().attached);
    const auto kinds = commandKinds(*open("a"));
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "write"), 0);

    // Plugged in again, the volume is there as it was.
    ASSERT_TRUE(open("a")->attach());
    EXPECT_TRUE(fs::exists(open("a")->mountPoint() / "holiday.txt"));
}

TEST_F(LengthySim, AFirmwareUpdateWritesTheBridge) {
    const int n = selectedDrive("KRE2301000013");
    EXPECT_EQ(command("updateFw", {QString::fromStdString(writePackage().string()), n}), 100102);
    using R = std::tuple<int, int, int>;
    EXPECT_EQ(outline(),
              (std::vector<R>{
                  {0, 0, 0}, {1, 0, 0}, {1, 0, 40}, {1, 0, 90}, {1, 0, 100}, {2, 100102, 100}}));
    for (const auto& r : recorder.records()) {
        EXPECT_EQ(r.type, 3);
        EXPECT_EQ(r.total, 100);
    }
    const auto info = open("a")->info();
    EXPECT_EQ(info.firmwareImageBytes, packageSpec.image.size());
    EXPECT_EQ(info.bridgeVersion, "V2.05.00");
}

TEST_F(LengthySim, ADrivePulledDuringTheFirmwareDownloadIsNotWritten) {
    const int n = selectedDrive("KRE2301000014");
    drivesim::Fault pull;
    pull.kind = "firmware";
    pull.detachAfter = 2;  // two chunks arrive, then the drive is gone
    ASSERT_TRUE(open("a")->addFault(pull));

    EXPECT_EQ(command("updateFw", {QString::fromStdString(writePackage().string()), n}), 200126);
    const auto records = recorder.records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().status, 2);
    EXPECT_EQ(records.back().code, 200126);
    const auto info = open("a")->info();
    EXPECT_FALSE(info.attached);
    EXPECT_TRUE(info.firmwareImageSha256.empty());
    EXPECT_EQ(info.bridgeVersion, "V2.04.03");
}

// A scan runs on a worker of the router; the page asks beside it.
class ScanSim : public LengthySim {
  protected:
    // In real time: a timed scan must still be counting when the drive is
    // pulled or another command comes.
    void SetUp() override { LoadedPlugin::SetUp(); }
    // A timed scan, under way once its first progress record is out (a stop
    // that comes before the device has begun the scan is not seen by it).
    void startScan() {
        recorder.setHook([this](const PluginProcessData& r) {
            if (r.type == 2 && r.status == 1) scanning_ = true;
        });
        scanner_ = std::thread([this] {
            scanResult_ = command("diskScan", {1});
            scanDone_ = true;
        });
        ASSERT_TRUE(QTest::qWaitFor([this] { return scanning_.load(); }, 30000));
    }
    int finishScan() {
        scanner_.join();
        return scanResult_;
    }
    ~ScanSim() override {
        while (scanner_.joinable() && !scanDone_) {
            command("stop");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (scanner_.joinable()) scanner_.join();
    }

  private:
    std::thread scanner_;
    std::atomic<bool> scanning_{false};
    std::atomic<bool> scanDone_{false};
    std::atomic<int> scanResult_{-1};
};

TEST_F(ScanSim, ADrivePulledDuringTheScanIsReportedAndEndsTheScanAsFailed) {
    selectedDrive("KRE2301000015");
    const size_t seen = recorder.notifications("DiskInfoChange").size();
    startScan();

    // The scan asks the drive at each tick: it ends by itself, as failed.
    ASSERT_TRUE(open("a")->detach());
    EXPECT_EQ(finishScan(), 200111);
    EXPECT_TRUE(waitForDiskInfo(seen, [](const Json::Value& v) { return v["ErrorCode"] != 0; }));
    const PluginProcessData last = recorder.records().back();
    EXPECT_EQ(last.status, 2);
    EXPECT_EQ(last.code, 200111);
    EXPECT_LT(last.percent, 100);
    EXPECT_EQ(last.type, 2);
    EXPECT_TRUE(last.extra.isNull());
    EXPECT_EQ(json(query("getLatestDiskScanTime", {QString("KRE2301000015")}))[1]["lastTime"], "");
}

TEST_F(ScanSim, OtherLengthyCommandsWaitTheirTurn) {
    const int n = selectedDrive("KRE2301000016");
    startScan();

    EXPECT_EQ(command("eraseDisk", {0, n}), 300117);
    EXPECT_EQ(command("updateFw", {QString("/no/package"), n}), 300117);
    const auto records = recorder.records();
    int refusals = 0;
    for (const auto& r : records) {
        if (r.code != 300117) continue;
        ++refusals;
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.percent, 0);
        EXPECT_EQ(r.total, 100);
    }
    EXPECT_EQ(refusals, 2);
    EXPECT_EQ(command("stop"), 0);
    EXPECT_EQ(finishScan(), 100101);
    EXPECT_FALSE(received(*open("a"), "erase"));
}

TEST_F(ScanSim, AScanWithoutASelectedDriveEndsAtOnce) {
    // The device object lives as long as the process: a list without drives
    // ends a selection an earlier scene may have left.
    query("getLocalDiskInfo");
    create("a");
    query("getLocalDiskInfo");
    EXPECT_EQ(command("diskScan", {0}), 200111);
    using R = std::tuple<int, int, int>;
    EXPECT_EQ(outline(), (std::vector<R>{{0, 0, 0}, {2, 200111, 0}}));
}

}  // namespace
}  // namespace loadedtest
