// The older speed test on a simulated drive's volume with the real measuring
// program (runs shortened), and with a stand-in program for stops and refusals.
#include <gtest/gtest.h>

#include <filesystem>

#include "device/format/format_log.h"
#include "device/report/debug_print.h"
#include "device/speedtest/fio_adapter.h"
#include "device/tests/bridge_sim_scene.h"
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

// Answers 100 MB/s, or what value gives for a run; calls onRun first.
class StandIn : public sealcore::SpeedProgram {
  public:
    explicit StandIn(fs::path path = "/usr/bin/fio") : path_(std::move(path)) {}
    fs::path Path() const override { return path_; }
    platform::Result<double> Measure(const sealcore::SpeedRun& run) override {
        ++runs;
        if (onRun) onRun();
        return platform::Result<double>::of(value ? value(run) : 100);
    }
    std::function<double(const sealcore::SpeedRun&)> value;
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
        previousLog_ = sealcore::SetFormatLogStream(log_);
        sealcore::SetDebugSink([this](std::string_view text) { debugLines.emplace_back(text); });
    }
    ~SpeedScene() override {
        sealcore::SetDebugSink({});
        sealcore::SetFormatLogStream(previousLog_);
        std::fclose(log_);
    }

    // What reached the standard-output lines of the device library.
    long FormatLogBytes() { return std::ftell(log_); }

    // Each report names the test's figures: the live block's percent is kept.
    int Run(const glimora::SpeedTestSettings& settings) {
        mark.SetParameters(
            1, volume, settings,
            [this](int results, int live) {
                EXPECT_EQ(results, mark.Id());
                EXPECT_EQ(live, mark.Id());
                glimora::SpeedTestLiveBlock block{};
                EXPECT_TRUE(glimora::DiskMark::LiveBlockOf(live, block));
                EXPECT_EQ(block.total, 100);
                reports.push_back(block.percent);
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
    std::vector<std::string> debugLines;

  private:
    std::FILE* log_ = nullptr;
    std::FILE* previousLog_ = nullptr;
};

TEST_F(SpeedScene, RunsTheFourTestsWithTheMeasuringProgram) {
    ASSERT_FALSE(sealcore::FindOnPath("fio").empty()) << "fio belongs to the suite's dependencies";
    const auto settings = Settings(1);
    EXPECT_EQ(Run(settings), 0) << mark.GetLastErrorText();
    // One counted run per test after its warm-up.
    EXPECT_EQ(reports, (std::vector<int>{25, 50, 75, 100}));
    EXPECT_TRUE(fs::is_empty(volume)) << "the test file and its folder are gone";
    // The test's lines go to the debug output, none to standard output.
    ASSERT_FALSE(debugLines.empty());
    EXPECT_EQ(debugLines.front(), "1: DiskMark->InitTest start...\n");
    EXPECT_EQ(debugLines.back(), "stop");
    EXPECT_EQ(FormatLogBytes(), 0);
}

// The caller reads what each run measured through the ids of the callback:
// the best of each test's counted runs (never its warm-up) and the last run.
TEST_F(SpeedScene, TheCallbackNamesTheBestResultsAndTheLiveBlock) {
    auto* program = new StandIn;
    mark.SetProgram(std::unique_ptr<sealcore::SpeedProgram>(program));
    // Per test: a fast warm-up, then rising values (the test's number in the hundreds).
    program->value = [program](const sealcore::SpeedRun& run) {
        const int repetition = (program->runs - 1) % 3;
        return repetition == 0 ? 9000.0 : 100.0 * int(run.pattern) + repetition + 0.5;
    };
    struct Seen {
        double results[4];
        glimora::SpeedTestLiveBlock live;
    };
    std::vector<Seen> seen;
    mark.SetParameters(
        1, volume, Settings(2),
        [&](int results, int live) {
            Seen s{};
            EXPECT_TRUE(glimora::DiskMark::ResultsOf(results, s.results));
            EXPECT_TRUE(glimora::DiskMark::LiveBlockOf(live, s.live));
            seen.push_back(s);
        },
        0);
    mark.Start();
    ASSERT_EQ(mark.GetResultCode(), 0) << mark.GetLastErrorText();
    ASSERT_EQ(seen.size(), 8u);
    // After the first counted run of the sequential write: its value, the read's best.
    const Seen& third = seen[2];
    EXPECT_DOUBLE_EQ(third.results[0], 202.5);
    EXPECT_DOUBLE_EQ(third.results[1], 301.5);
    EXPECT_DOUBLE_EQ(third.results[2], 0);
    EXPECT_EQ(third.live.test, 3);
    EXPECT_DOUBLE_EQ(third.live.current, 301.5);
    EXPECT_EQ(third.live.total, 100);
    EXPECT_EQ(third.live.percent, 37);
    const Seen& last = seen.back();
    const double best[4] = {202.5, 302.5, 402.5, 502.5};
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(last.results[i], best[i]) << i;
    EXPECT_EQ(last.live.test, 5);
    EXPECT_EQ(last.live.percent, 100);

    // Readable after the test as well, until its object goes; an id never given names nothing.
    double after[4] = {};
    EXPECT_TRUE(glimora::DiskMark::ResultsOf(mark.Id(), after));
    EXPECT_DOUBLE_EQ(after[3], 502.5);
    const int id = [] {
        glimora::DiskMark gone;
        return gone.Id();
    }();
    EXPECT_NE(id, mark.Id());
    glimora::SpeedTestLiveBlock live{};
    EXPECT_FALSE(glimora::DiskMark::LiveBlockOf(id, live));
    EXPECT_FALSE(glimora::DiskMark::ResultsOf(0, after));
    EXPECT_FALSE(glimora::DiskMark::ResultsOf(mark.Id(), nullptr));
}

TEST_F(SpeedScene, StopsRefusalsAndAMissingProgram) {
    auto* program = new StandIn;
    mark.SetProgram(std::unique_ptr<sealcore::SpeedProgram>(program));
    program->onRun = [&] {
        if (program->runs == 4) mark.Stop();
    };
    EXPECT_EQ(Run(Settings(2)), 100101);
    EXPECT_EQ(program->runs, 4);
    // The two counted runs of the first test, none after the stop.
    EXPECT_EQ(reports, (std::vector<int>{12, 25}));
    EXPECT_TRUE(fs::is_empty(volume));

    // Without repetitions each test runs once and that run counts: it is
    // reported, or its figures could never be read. A negative count is refused.
    struct Count {
        int repetitions;
        int code;
        int runs;
        int calls;
    };
    for (const Count& c : {Count{0, 0, 4, 4}, Count{-1, 300107, 0, 0}}) {
        SCOPED_TRACE(c.repetitions);
        glimora::DiskMark once;
        auto* counted = new StandIn;
        once.SetProgram(std::unique_ptr<sealcore::SpeedProgram>(counted));
        once.SetSleeper([](std::chrono::milliseconds) {});
        int calls = 0;
        once.SetParameters(
            1, volume, Settings(c.repetitions), [&](int, int) { ++calls; }, 0);
        once.Start();
        EXPECT_EQ(once.GetResultCode(), c.code);
        EXPECT_EQ(counted->runs, c.runs);
        EXPECT_EQ(calls, c.calls);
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

// The free space is the simulated drive's own: a test larger than it is
// refused before a byte is written.
TEST_F(SpeedScene, ATestLargerThanTheDrivesFreeSpaceIsRefused) {
    drivesim::DriveSpec small;
    small.capacityBytes = 24 << 20;  // a 23 MiB volume, its tables take 16
    create("small", small);
    const std::string root = open("small")->mountPoint().string() + "/";
    glimora::DiskMark mark;
    mark.SetProgram(std::make_unique<StandIn>());
    mark.SetParameters(1, root, Settings(1), {}, 0);  // 50 MiB
    mark.Start();
    EXPECT_EQ(mark.GetResultCode(), 200130);
    EXPECT_EQ(mark.GetLastErrorText(),
              "InitSpeedTest():Free Space(6MiB) on " + root + " is less then Test size(50MiB).");
    EXPECT_TRUE(fs::is_empty(root));
}
