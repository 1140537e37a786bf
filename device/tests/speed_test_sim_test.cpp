// The speed test with the real fio on the folder that stands for a simulated
// drive's volume; runs shortened to a fraction of a second.
#include <gtest/gtest.h>

#include "bridge_sim_scene.h"
#include "device/bridge/drive_table.h"
#include "device/format/format_disk.h"
#include "device/report/device_result.h"
#include "device/service/disk_magican.h"
#include "device/speedtest/fio_adapter.h"
#include "device/transport/device_sleep.h"

namespace sealcore {

namespace {

namespace fs = std::filesystem;

class SpeedMagican : public DiskMagican {
  public:
    void Prepare(std::function<void(DiskMark&)> setup) { diskMarkSetup_ = std::move(setup); }
};

class SpeedSim : public bridgetest::SimScene {
  protected:
    void SetUp() override {
        if (FindOnPath("fio").empty()) GTEST_SKIP() << "fio is not installed";
        create("a");
        volume_ = open("a")->mountPoint();
        log_ = std::tmpfile();
        previousLog_ = SetFormatLogStream(log_);
        previousSleeper_ = SetDeviceSleeper([](std::chrono::milliseconds) {});
        m_.Prepare(Shorten);
    }
    void TearDown() override {
        if (!log_) return;
        SetDeviceSleeper(previousSleeper_);
        SetFormatLogStream(previousLog_);
        std::fclose(log_);
    }

    static void Shorten(DiskMark& mark) {
        mark.SetRunLength(std::chrono::milliseconds(150));
        mark.SetSleeper([](std::chrono::milliseconds) {});
    }

    SpeedTestSettings Settings() const {
        SpeedTestSettings s;
        s.pauseSeconds = 1;
        s.seqReadQueueDepth = 8;
        s.seqReadThreads = 1;
        s.seqWriteQueueDepth = 8;
        s.seqWriteThreads = 1;
        s.randReadQueueDepth = 32;
        s.randReadThreads = 2;
        s.randWriteQueueDepth = 1;
        s.randWriteThreads = 1;
        s.runs = 2;
        s.sizeIndex = 0;  // 50 MiB
        s.drivePath = volume_.string();
        return s;
    }

    SpeedMagican m_;
    fs::path volume_;
    std::FILE* log_ = nullptr;
    std::FILE* previousLog_ = nullptr;
    platform::Sleeper previousSleeper_;
};

TEST_F(SpeedSim, MeasuresEveryTestOnTheDrivesVolume) {
    std::vector<DiskMarkProgress> runs;
    DiskMarkResults last;
    const std::string answer =
        m_.performanceTest(Settings(), [&](const DiskMarkResults& r, const DiskMarkProgress& p) {
            runs.push_back(p);
            last = r;
        });
    EXPECT_EQ(answer, ErrorCodeResult(0));
    ASSERT_EQ(runs.size(), 8u);
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].test, 2 + int(i) / 2);
        EXPECT_EQ(runs[i].percent, (int(i) / 2 + int(i) % 2) * 25) << i;
        EXPECT_GT(runs[i].lastValue, 0.0) << i;
    }
    EXPECT_GT(last.seqRead, 0.0);
    EXPECT_GT(last.seqWrite, 0.0);
    EXPECT_GT(last.randRead, 0.0);
    EXPECT_GT(last.randWrite, 0.0);
    EXPECT_TRUE(fs::is_empty(volume_));  // test file and work folder are gone
    EXPECT_FALSE(m_.isBusy());
}

TEST_F(SpeedSim, AStopEndsTheTestAfterTheRunInProgress) {
    int calls = 0;
    const std::string answer =
        m_.performanceTest(Settings(), [&](const DiskMarkResults&, const DiskMarkProgress&) {
            if (++calls == 3) m_.stop();
        });
    EXPECT_EQ(answer, ErrorCodeResult(kStoppedByUser));
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(fs::is_empty(volume_));
}

TEST_F(SpeedSim, AStopWhileTheTestIsPreparedIsKeptAndTheNextTestRuns) {
    // The caller sees the test as started (busy) while the service object
    // still prepares it; a stop() then must end the test.
    bool busyAtStop = false;
    m_.Prepare([&](DiskMark& mark) {
        Shorten(mark);
        busyAtStop = m_.isBusy();
        m_.stop();
    });
    int reports = 0;
    const std::string stopped = m_.performanceTest(
        Settings(), [&](const DiskMarkResults&, const DiskMarkProgress&) { ++reports; });
    EXPECT_TRUE(busyAtStop);
    EXPECT_EQ(stopped, ErrorCodeResult(kStoppedByUser));
    EXPECT_EQ(reports, 0);
    EXPECT_TRUE(fs::is_empty(volume_));
    EXPECT_FALSE(m_.isBusy());

    // The stop belonged to that test only.
    m_.Prepare(Shorten);
    EXPECT_EQ(m_.performanceTest(Settings(), nullptr), ErrorCodeResult(0));
    EXPECT_TRUE(fs::is_empty(volume_));
}

}  // namespace

}  // namespace sealcore
