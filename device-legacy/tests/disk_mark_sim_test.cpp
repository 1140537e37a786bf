// The older speed test on a simulated drive's volume with the real measuring
// program (runs shortened), and with a stand-in program for stops and refusals.
#include <gtest/gtest.h>

#include <filesystem>

#include "bridge_sim_scene.h"
#include "fio_adapter.h"
#include "format_log.h"
#include "operations/disk_mark.h"

namespace fs = std::filesystem;

namespace {

glimora::SpeedTestSettings Settings(int repetitions) {
    glimora::SpeedTestSettings s{};
    s.pauseSeconds = 1;
    s.seqReadQueueDepth = 8;
    s.seqReadThreads = 1;
    s.seqWriteQueueDepth = 8;
    s.seqWriteThreads = 1;
    s.randReadQueueDepth = 32;
    s.randReadThreads = 2;
    s.randWriteQueueDepth = 1;
    s.randWriteThreads = 1;
    s.repetitions = repetitions;
    s.testSizeIndex = 0;  // 50 MiB
    return s;
}

// Answers 100 MB/s; calls onRun first.
class StandIn : public SpeedProgram {
  public:
    explicit StandIn(fs::path path = "/usr/bin/fio") : path_(std::move(path)) {}
    fs::path Path() const override { return path_; }
    double Measure(const SpeedRun&) override {
        ++runs;
        if (onRun) onRun();
        return 100;
    }
    int runs = 0;
    std::function<void()> onRun;

  private:
    fs::path path_;
};

}  // namespace

class SpeedScene : public bridgetest::SimScene {
  protected:
    SpeedScene() {
        create("volume");
        volume = open("volume")->mountPoint().string() + "/";
        mark.SetSleeper([](std::chrono::milliseconds) {});
        mark.SetRunLength(std::chrono::milliseconds(100));
        log_ = std::tmpfile();
        previousLog_ = SetFormatLogStream(log_);
    }
    ~SpeedScene() override {
        SetFormatLogStream(previousLog_);
        std::fclose(log_);
    }

    int Run(const glimora::SpeedTestSettings& settings) {
        mark.SetParameters(
            1, volume, settings,
            [this](int total, int done) {
                EXPECT_EQ(total, 100);
                reports.push_back(done);
            },
            0);
        mark.Start();
        EXPECT_FALSE(mark.IsRunning());
        EXPECT_EQ(mark.GetState(), 1);
        return mark.GetResultCode();
    }

    std::string volume;
    glimora::DiskMark mark;
    std::vector<int> reports;

  private:
    std::FILE* log_ = nullptr;
    std::FILE* previousLog_ = nullptr;
};

TEST_F(SpeedScene, RunsTheFourTestsWithTheMeasuringProgram) {
    ASSERT_FALSE(FindOnPath("fio").empty()) << "fio belongs to the suite's dependencies";
    const auto settings = Settings(1);
    EXPECT_EQ(Run(settings), 0) << mark.GetLastErrorText();
    // One counted run per test after its warm-up.
    EXPECT_EQ(reports, (std::vector<int>{25, 50, 75, 100}));
    EXPECT_TRUE(fs::is_empty(volume)) << "the test file and its folder are gone";
}

TEST_F(SpeedScene, StopsRefusalsAndAMissingProgram) {
    auto* program = new StandIn;
    mark.SetProgram(std::unique_ptr<SpeedProgram>(program));
    program->onRun = [&] {
        if (program->runs == 4) mark.Stop();
    };
    EXPECT_EQ(Run(Settings(2)), 100101);
    EXPECT_EQ(program->runs, 4);
    // The two counted runs of the first test, none after the stop.
    EXPECT_EQ(reports, (std::vector<int>{12, 25}));
    EXPECT_TRUE(fs::is_empty(volume));

    // Without repetitions each test runs once and that run counts; no
    // repetition after a first one, so no report. A negative count is refused.
    struct Count {
        int repetitions;
        int code;
        int runs;
    };
    for (const Count& c : {Count{0, 0, 4}, Count{-1, 200106, 0}}) {
        SCOPED_TRACE(c.repetitions);
        glimora::DiskMark once;
        auto* counted = new StandIn;
        once.SetProgram(std::unique_ptr<SpeedProgram>(counted));
        once.SetSleeper([](std::chrono::milliseconds) {});
        int calls = 0;
        once.SetParameters(
            1, volume, Settings(c.repetitions), [&](int, int) { ++calls; }, 0);
        once.Start();
        EXPECT_EQ(once.GetResultCode(), c.code);
        EXPECT_EQ(counted->runs, c.runs);
        EXPECT_EQ(calls, 0);
        EXPECT_TRUE(fs::is_empty(volume));
    }

    glimora::DiskMark missing;
    missing.SetProgram(std::make_unique<StandIn>(fs::path()));
    missing.SetParameters(1, volume, Settings(1), {}, 0);
    missing.Start();
    EXPECT_EQ(missing.GetResultCode(), 200129);
    EXPECT_EQ(missing.GetLastErrorText(), "InitSpeedTest():fio is not exist.");
    EXPECT_TRUE(fs::is_empty(volume));
}
