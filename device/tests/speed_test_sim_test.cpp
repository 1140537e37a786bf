// The speed test of a simulated drive through the service object: listed,
// selected, and run on the folder that stands for the drive's volume, with
// the real fio (runs shortened to a fraction of a second) or a stand-in.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>

#include "bridge_sim_scene.h"
#include "device/bridge/drive_table.h"
#include "device/format/format_disk.h"
#include "device/report/device_result.h"
#include "device/service/disk_magican.h"
#include "device/speedtest/fio_adapter.h"
#include "device/transport/device_sleep.h"
#include "device_test_support.h"
#include "fake_speed_program.h"
#include "platform/paths.h"
#include "testsupport/other_process.h"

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
        ASSERT_FALSE(FindOnPath("fio").empty()) << "fio belongs to the suite's dependencies";
        devicetest::UseOutputFolderAsProgramFolder();
        number_ = create("a");
        volume_ = open("a")->mountPoint();
        log_ = std::tmpfile();
        previousLog_ = SetFormatLogStream(log_);
        previousSleeper_ = SetDeviceSleeper([](std::chrono::milliseconds) {});
        m_.Prepare(Shorten);
        Select(m_);
    }
    void TearDown() override {
        platform::setProgramFolder({});
        if (!log_) return;
        SetDeviceSleeper(previousSleeper_);
        SetFormatLogStream(previousLog_);
        std::fclose(log_);
    }

    void Select(DiskMagican& m) {
        m.getLocalDiskInfo();
        ASSERT_EQ(devicetest::ParseJson(m.setTargetPhysicalDisk(number_))["ErrorCode"], 0);
    }

    static void Shorten(DiskMark& mark) {
        mark.SetRunLength(std::chrono::milliseconds(150));
        mark.SetSleeper([](std::chrono::milliseconds) {});
    }

    // The test with the stand-in program: setup gets it before the run.
    void WithStandIn(std::vector<double> values,
                     std::function<void(FakeProgram&, DiskMark&)> setup = {}) {
        m_.Prepare([values, setup](DiskMark& mark) {
            auto program = std::make_unique<FakeProgram>(values);
            FakeProgram& raw = *program;
            mark.SetProgram(std::move(program));
            mark.SetSleeper([](std::chrono::milliseconds) {});
            mark.SetFileMiB(1);
            if (setup) setup(raw, mark);
        });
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

    std::string Log() { return devicetest::ReadWhole(log_); }

    SpeedMagican m_;
    int number_ = -1;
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

// fio is handed the test file held open, never its name: the name swapped
// for a link to a larger file of the host just before fio runs, fio writes
// into the test's own file all the same, the host's file keeps every byte,
// and the test fails once it sees the name swapped.
TEST_F(SpeedSim, FioWritesTheFileMadeWhateverItsNameHolds) {
    TestFolder host;
    const fs::path hostFile = host.path() / "large.bin";
    const std::string hostBytes(8 << 20, '\xAB');
    std::ofstream(hostFile, std::ios::binary) << hostBytes;

    // Between the test's look at the name and fio's start; only that run is fio's.
    class SwapBeforeTheWrite : public FioProgram {
      public:
        explicit SwapBeforeTheWrite(fs::path hostFile) : hostFile_(std::move(hostFile)) {}
        platform::Result<double> Measure(const SpeedRun& run) override {
            if (run.pattern != SpeedPattern::SequentialWrite || !moved.empty())
                return platform::Result<double>::of(1.0);
            {
                swapped = run.file;
                moved = run.file.parent_path() / "moved.tmp";
                fs::rename(run.file, moved);
                fs::create_symlink(hostFile_, run.file);
                before = devicetest::ReadFileBytes(moved);
            }
            return FioProgram::Measure(run);
        }
        fs::path swapped;
        fs::path moved;
        std::string before;

      private:
        fs::path hostFile_;
    };
    SwapBeforeTheWrite* program = nullptr;
    m_.Prepare([&](DiskMark& mark) {
        Shorten(mark);
        mark.SetFileMiB(4);
        auto swapping = std::make_unique<SwapBeforeTheWrite>(hostFile);
        program = swapping.get();
        mark.SetProgram(std::move(swapping));
    });
    const std::string answer = m_.performanceTest(Settings(), nullptr);
    EXPECT_EQ(answer, ErrorCodeResult(kOpenDriveFailed));
    ASSERT_NE(program, nullptr);
    ASSERT_FALSE(program->moved.empty());
    EXPECT_TRUE(devicetest::ReadFileBytes(hostFile) == hostBytes);
    const std::string after = devicetest::ReadFileBytes(program->moved);
    EXPECT_EQ(after.size(), size_t(4) << 20);
    EXPECT_TRUE(after != program->before);  // fio's writes landed in the test's own file
    // The link is no file of the test's: it stays, and so does the folder.
    EXPECT_TRUE(fs::is_symlink(program->swapped));
    const std::string log = Log();
    EXPECT_NE(log.find("is no longer the test file made."), std::string::npos) << log;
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

// A program killed (kill -9) while its test's fio measures: fio ends with it,
// and the next test on the drive removes the work folder and the test file
// it left.
TEST_F(SpeedSim, AKilledProgramsFioEndsWithItAndTheNextTestRemovesItsFiles) {
    AnotherProcessRunning killed([this] {
        SpeedMagican program;
        program.getLocalDiskInfo();
        program.setTargetPhysicalDisk(number_);
        program.Prepare([](DiskMark& mark) {
            mark.SetRunLength(std::chrono::minutes(2));  // far past the end of this test
            mark.SetSleeper([](std::chrono::milliseconds) {});
            mark.SetFileMiB(8);
        });
        program.performanceTest(Settings(), nullptr);
    });
    // Its test file, once held by fio as well as by the program.
    struct stat file {};
    const auto fioRuns = [&] { return FileInAFolderHeldBesides(volume_, killed.pid(), file); };
    ASSERT_TRUE(ComesTrueWithin(fioRuns, std::chrono::seconds(60)));
    killed.Kill();

    WithStandIn({});
    EXPECT_EQ(m_.performanceTest(Settings(), nullptr), ErrorCodeResult(0));
    EXPECT_TRUE(fs::is_empty(volume_));
    const auto fioGone = [&] { return ProcessesHoldingFile(file.st_dev, file.st_ino).empty(); };
    EXPECT_TRUE(ComesTrueWithin(fioGone, std::chrono::seconds(20)));
    for (pid_t left : ProcessesHoldingFile(file.st_dev, file.st_ino)) ::kill(left, SIGKILL);
}

TEST_F(SpeedSim, TheAnswerIsTheTestsCodeAndStopReachesTheTest) {
    std::vector<int> waits;
    SetDeviceSleeper([&](std::chrono::milliseconds d) { waits.push_back(int(d.count())); });
    int runs = 0;
    WithStandIn({}, [&](FakeProgram& program, DiskMark&) {
        program.onRun = [&](const SpeedRun&) {
            if (++runs == 3) m_.stop();
        };
    });
    EXPECT_EQ(m_.performanceTest(Settings(), nullptr), ErrorCodeResult(kStoppedByUser));
    EXPECT_EQ(runs, 3);
    EXPECT_TRUE(fs::is_empty(volume_));

    runs = -100;
    EXPECT_EQ(m_.performanceTest(Settings(), nullptr), ErrorCodeResult(0));
    EXPECT_EQ(runs, -92);  // four tests of two runs
    EXPECT_FALSE(m_.isBusy());
    EXPECT_EQ(waits, (std::vector<int>{100, 100}));  // the test had ended when Start returned
    SetDeviceSleeper([](std::chrono::milliseconds) {});
}

// The test file goes only onto a volume of the selected drive, named whole
// by its mount point: a folder of the host, another drive's volume, a part of
// the mount point or no selection at all is refused before anything runs.
TEST_F(SpeedSim, TheTestRunsOnlyOnAVolumeOfTheSelectedDrive) {
    create("b");
    const fs::path other = open("b")->mountPoint();
    TestFolder host;
    const std::string whole = volume_.string();
    struct Case {
        const char* what;
        bool select;
        std::string root;
        int code;
    } cases[] = {
        {"no drive selected", false, whole, kNoDriveSelected},
        {"a folder of the host", true, host.path().string(), kNoDriveSelected},
        {"another drive's volume", true, other.string() + "/", kNoDriveSelected},
        {"the folder the volume lies in", true, volume_.parent_path().string(), kNoDriveSelected},
        {"a part of the mount point", true, whole.substr(0, whole.size() - 1), kNoDriveSelected},
        {"a folder in the volume", true, whole + "/sub", kNoDriveSelected},
        {"the selected drive's volume", true, whole + "/", kDeviceOk},
        {"the same without its '/'", true, whole, kDeviceOk},
    };
    fs::create_directory(volume_ / "sub");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SpeedMagican m;
        if (c.select) {
            Select(m);
        }
        int runs = 0;
        m.Prepare([&](DiskMark& mark) {
            auto program = std::make_unique<FakeProgram>(std::vector<double>{});
            program->onRun = [&](const SpeedRun&) { ++runs; };
            mark.SetProgram(std::move(program));
            mark.SetSleeper([](std::chrono::milliseconds) {});
            mark.SetFileMiB(1);
        });
        SpeedTestSettings s = Settings();
        s.drivePath = c.root;
        EXPECT_EQ(m.performanceTest(s, nullptr), ErrorCodeResult(c.code));
        EXPECT_EQ(runs, c.code == kDeviceOk ? 8 : 0);
        EXPECT_FALSE(m.isBusy());
    }
    EXPECT_TRUE(fs::is_empty(host.path()));
    EXPECT_TRUE(fs::is_empty(other));
    EXPECT_TRUE(fs::is_empty(volume_ / "sub"));
}

// A run the measuring program failed counts 0 and the answer says how many
// there were; a test (one of the four) whose counted runs all failed is a
// failure, and its figure tells it measured nothing: 200106 when the test
// file can no longer be read (the drive went), else 200132 for a write
// test and 200129 for a read test. A warm-up that measured is no measurement.
TEST_F(SpeedSim, ATestWhoseRunsAllFailedFailsAndItsFigureSaysSo) {
    constexpr double kNone = kSpeedNotMeasured;
    struct Case {
        const char* what;
        std::function<bool(size_t)> fails;  // runs: three per test, the first a warm-up
        bool pull;                          // the drive is pulled at the first failed run
        int code;
        int failedRuns;
        double figures[4];  // the figures the last report holds
    } cases[] = {
        {"every run measured", [](size_t) { return false; }, false, 0, 0, {7, 7, 7, 7}},
        {"one run of the sequential read failed",
         [](size_t r) { return r == 1; },
         false,
         0,
         1,
         {7, 7, 7, 7}},
        {"the warm-up of each test failed",
         [](size_t r) { return r % 3 == 0; },
         false,
         0,
         4,
         {7, 7, 7, 7}},
        {"the random write's runs failed",
         [](size_t r) { return r >= 9; },
         false,
         kSpeedWriteFailed,
         3,
         {7, 7, 7, kNone}},
        {"every write failed",
         [](size_t r) { return (r / 3) % 2 == 1; },
         false,
         kSpeedWriteFailed,
         6,
         {7, kNone, 7, kNone}},
        {"the sequential read's counted runs failed",
         [](size_t r) { return r == 1 || r == 2; },
         false,
         kSpeedProgramMissing,
         2,
         {kNone, 7, 7, 7}},
        {"every run failed",
         [](size_t) { return true; },
         false,
         kSpeedProgramMissing,
         12,
         {kNone, kNone, kNone, kNone}},
        {"only the warm-ups measured",
         [](size_t r) { return r % 3 != 0; },
         false,
         kSpeedProgramMissing,
         8,
         {kNone, kNone, kNone, kNone}},
        {"the drive pulled at the random write",
         [](size_t r) { return r >= 9; },
         true,
         kOpenDriveFailed,
         1,
         {7, 7, 7, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(open("a")->attach());
        SpeedMagican m;
        Select(m);
        DiskMarkResults seen;
        m.Prepare([&](DiskMark& mark) {
            auto program = std::make_unique<FakeProgram>(std::vector<double>{7.0});
            FakeProgram* raw = program.get();
            program->fails = c.fails;
            program->onRun = [&, raw](const SpeedRun&) {
                if (c.pull && c.fails(raw->runs.size() - 1)) {
                    ASSERT_TRUE(open("a")->detach());
                }
            };
            mark.SetProgram(std::move(program));
            mark.SetSleeper([](std::chrono::milliseconds) {});
            mark.SetFileMiB(1);
        });
        SpeedTestSettings s = Settings();
        s.runs = 3;
        const std::string answer = m.performanceTest(
            s, [&](const DiskMarkResults& r, const DiskMarkProgress&) { seen = r; });
        Json::Value expected(Json::objectValue);
        expected["ErrorCode"] = c.code;
        if (c.failedRuns > 0) expected["FailedRuns"] = c.failedRuns;
        EXPECT_EQ(answer, StyledJson(expected));
        EXPECT_EQ(seen.seqRead, c.figures[0]);
        EXPECT_EQ(seen.seqWrite, c.figures[1]);
        EXPECT_EQ(seen.randRead, c.figures[2]);
        EXPECT_EQ(seen.randWrite, c.figures[3]);
        if (!c.pull) {
            EXPECT_TRUE(fs::is_empty(volume_));
        }
    }
    const std::string log = Log();
    EXPECT_NE(log.find("1:DiskMark->DiskSpd run failed(cmd=5, run 0): Error: the stand-in ended "
                       "with 1\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("1: DiskMark->4 of 12 runs failed, their tests count them 0\n"),
              std::string::npos)
        << log;
}

// Queues the measuring program cannot run are refused with the parameter
// code before anything is written; a run count whose percent overflowed int
// (from 2^29; at 2^30 + 1 it divided by 0 and killed the caller) reports
// percents within 0-100.
TEST_F(SpeedSim, UnrunnableQueuesAndHugeRunCounts) {
    const auto with = [this](void (*change)(SpeedTestSettings&)) {
        SpeedTestSettings s = Settings();
        change(s);
        return s;
    };
    struct Case {
        const char* what;
        SpeedTestSettings settings;
        std::string answer;
        int runs;  // of the program before the stop after the third
    } cases[] = {
        {"a 1 MiB queue of 65536", with([](auto& s) { s.seqReadQueueDepth = 65536; }),
         ErrorCodeResult(kParameterRefused), 0},
        {"1 MiB queues of 2048 in all", with([](auto& s) {
             s.seqWriteQueueDepth = 512;
             s.seqWriteThreads = 4;
         }),
         ErrorCodeResult(kParameterRefused), 0},
        {"4 KiB queues of 131072 in all", with([](auto& s) {
             s.randReadQueueDepth = 65536;
             s.randReadThreads = 2;
         }),
         ErrorCodeResult(kParameterRefused), 0},
        {"2^29 + 1 runs", with([](auto& s) { s.runs = (1 << 29) + 1; }),
         ErrorCodeResult(kStoppedByUser), 3},
        {"2^30 + 1 runs", with([](auto& s) { s.runs = (1 << 30) + 1; }),
         ErrorCodeResult(kStoppedByUser), 3},
        {"the most runs", with([](auto& s) { s.runs = INT32_MAX; }),
         ErrorCodeResult(kStoppedByUser), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int runs = 0;
        WithStandIn({}, [&](FakeProgram& program, DiskMark&) {
            program.onRun = [&](const SpeedRun&) {
                if (++runs == 3) m_.stop();
            };
        });
        std::vector<int> percents;
        EXPECT_EQ(m_.performanceTest(c.settings,
                                     [&](const DiskMarkResults&, const DiskMarkProgress& p) {
                                         percents.push_back(p.percent);
                                     }),
                  c.answer);
        EXPECT_EQ(runs, c.runs);
        EXPECT_EQ(percents, std::vector<int>(size_t(c.runs), 0));
        EXPECT_TRUE(fs::is_empty(volume_));
    }
}

}  // namespace

}  // namespace sealcore
