// The speed test with a stand-in measuring program on a real temporary
// folder, and fio's arguments and report read from byte tables.
#include "device/speedtest/disk_mark.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "device/format/format_disk.h"
#include "device/report/device_result.h"
#include "device/service/disk_magican.h"
#include "device/speedtest/fio_adapter.h"
#include "device/transport/device_sleep.h"
#include "device_test_support.h"
#include "testsupport/test_folder.h"

namespace sealcore {

namespace {

namespace fs = std::filesystem;

// Answers the values given in turn and remembers every run.
class FakeProgram : public SpeedProgram {
  public:
    explicit FakeProgram(std::vector<double> values, fs::path path = "/usr/bin/fio")
        : values_(std::move(values)), path_(std::move(path)) {}
    fs::path Path() const override { return path_; }
    platform::Result<double> Measure(const SpeedRun& run) override {
        runs.push_back(run);
        fileSizeSeen.push_back(fs::exists(run.file) ? fs::file_size(run.file) : 0);
        if (onRun) onRun(run);
        if (fails && fails(runs.size() - 1)) {
            return platform::Result<double>::failure(EIO, "Error: the stand-in ended with 1");
        }
        const double v = values_.empty() ? 1.0 : values_[next_++ % values_.size()];
        return platform::Result<double>::of(v);
    }

    std::vector<SpeedRun> runs;
    std::vector<uint64_t> fileSizeSeen;
    std::function<void(const SpeedRun&)> onRun;
    // Whether the run of this index (from 0) fails as a program that ends with 1.
    std::function<bool(size_t run)> fails;

  private:
    std::vector<double> values_;
    size_t next_ = 0;
    fs::path path_;
};

SpeedTestSettings Settings(int runs = 3, int sizeIndex = 0) {
    SpeedTestSettings s;
    s.pauseSeconds = 2;
    s.seqReadQueueDepth = 8;
    s.seqReadThreads = 1;
    s.seqWriteQueueDepth = 8;
    s.seqWriteThreads = 2;
    s.randReadQueueDepth = 32;
    s.randReadThreads = 4;
    s.randWriteQueueDepth = 1;
    s.randWriteThreads = 1;
    s.runs = runs;
    s.sizeIndex = sizeIndex;
    return s;
}

class SpeedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log_ = std::tmpfile();
        previousLog_ = SetFormatLogStream(log_);
    }
    void TearDown() override {
        SetFormatLogStream(previousLog_);
        std::fclose(log_);
    }

    // A test object on the folder with the stand-in program and counted pauses.
    std::unique_ptr<DiskMark> Make(FakeProgram* program, uint64_t freeBytes = 1ull << 40) {
        auto mark = std::make_unique<DiskMark>();
        if (program) {
            mark->SetProgram(std::unique_ptr<SpeedProgram>(program));
        } else {
            mark->SetProgram(std::make_unique<FakeProgram>(std::vector<double>{}, fs::path()));
        }
        mark->SetSleeper(
            [this](std::chrono::milliseconds d) { pauses_.push_back(int(d.count())); });
        mark->SetSpaceProbe([freeBytes](const std::string& root) {
            auto s = platform::fileSystemSpace(root);
            if (s) s.value.availableBytes = freeBytes;
            return s;
        });
        return mark;
    }

    SpeedTestCallback Recorder() {
        return [this](const DiskMarkResults& r, const DiskMarkProgress& p) {
            results_.push_back(r);
            progress_.push_back(p);
        };
    }

    std::string Log() { return devicetest::ReadWhole(log_); }
    bool FolderEmpty() const { return fs::is_empty(folder_.path()); }

    TestFolder folder_;
    std::vector<int> pauses_;
    std::vector<DiskMarkResults> results_;
    std::vector<DiskMarkProgress> progress_;
    std::FILE* log_ = nullptr;
    std::FILE* previousLog_ = nullptr;
};

TEST_F(SpeedTest, AllFourTestsRunReportAndCleanUp) {
    // Per test: a fast warm-up, then two measured runs.
    auto* program = new FakeProgram(
        {900.0, 510.1234, 520.5, 999.0, 400.0, 410.0, 88.0, 60.0, 61.0, 77.0, 50.0, 55.5});
    auto mark = Make(program);
    mark->SetParameters(1, folder_.path().string(), Settings(3),
                        SpeedTestReports(*mark, Recorder()), 1);
    mark->Start();

    EXPECT_EQ(mark->GetResultCode(), 0);
    EXPECT_EQ(mark->GetState(), 1);
    EXPECT_FALSE(mark->IsRunning());
    EXPECT_TRUE(FolderEmpty());  // test file and work folder removed

    ASSERT_EQ(progress_.size(), 12u);
    std::vector<int> percents;
    for (const auto& p : progress_) percents.push_back(p.percent);
    EXPECT_EQ(percents, (std::vector<int>{0, 12, 25, 25, 37, 50, 50, 62, 75, 75, 87, 100}));
    EXPECT_EQ(progress_[1].lastValue, 510.123);
    EXPECT_EQ(progress_[1].test, 2);
    EXPECT_EQ(progress_[11].test, 5);
    EXPECT_EQ(progress_[0].total, 100);

    const DiskMarkResults& r = mark->Results();
    EXPECT_EQ(r.seqRead, 520.5);  // the warm-up's 900 does not count
    EXPECT_EQ(r.seqWrite, 410.0);
    EXPECT_EQ(r.randRead, 61.0);
    EXPECT_EQ(r.randWrite, 55.5);
    EXPECT_EQ(results_[0].seqRead, 0.0);  // after the warm-up alone

    // The runs as the program got them.
    ASSERT_EQ(program->runs.size(), 12u);
    EXPECT_EQ(program->runs[0].title, "SeqRead[Q8T1]");
    EXPECT_EQ(program->runs[1].title, "SeqRead[Q8T1][1/2]");
    EXPECT_EQ(program->runs[5].title, "SeqWrite[Q8T2][2/2]");
    EXPECT_EQ(program->runs[6].title, "4Kib1Read[Q32T4]");
    EXPECT_EQ(program->runs[9].title, "4Kib1Write[Q1T1]");
    EXPECT_EQ(program->runs[6].pattern, SpeedPattern::RandomRead4K);
    EXPECT_EQ(program->runs[6].queueDepth, 32);
    EXPECT_EQ(program->runs[6].threads, 4);
    EXPECT_EQ(program->runs[0].duration, std::chrono::milliseconds(5000));
    EXPECT_EQ(program->runs[0].fileBytes, 50ull << 20);
    EXPECT_EQ(program->fileSizeSeen[0], 50ull << 20);  // the file was complete
    const fs::path file = program->runs[0].file;
    EXPECT_EQ(file.parent_path().parent_path(), folder_.path());
    EXPECT_EQ(file.parent_path().filename().string().rfind("CrystalDiskMark", 0), 0u);
    EXPECT_EQ(file.extension(), ".tmp");

    EXPECT_EQ(pauses_, std::vector<int>(8, 1000));  // two seconds after each test
    const std::string log = Log();
    EXPECT_NE(log.find("2: DiskMark->InitTest start...\n"), std::string::npos) << log;
    EXPECT_NE(log.find("2: DiskMark->InitTest end(bRet=1)...\n"), std::string::npos) << log;
    EXPECT_NE(log.find("2:DiskMark->DiskSpd start(cmd=5)...\n"), std::string::npos) << log;
}

TEST_F(SpeedTest, TooLittleSpaceEndsWith200130BeforeAnyFile) {
    auto* program = new FakeProgram({});
    auto mark = Make(program, 20000ull << 20);
    mark->SetParameters(1, folder_.path().string(), Settings(3, 8),
                        SpeedTestReports(*mark, Recorder()), 0);
    mark->Start();
    EXPECT_EQ(mark->GetResultCode(), kSpeedNoSpace);
    EXPECT_TRUE(program->runs.empty());
    EXPECT_TRUE(FolderEmpty());
    EXPECT_NE(Log().find("InitSpeedTest():Free Space(20000MiB) on " + folder_.path().string() +
                         "/ is less then Test size(32768MiB)."),
              std::string::npos);
}

TEST_F(SpeedTest, AMissingProgramEndsWith200129AndMakesNoFolder) {
    auto mark = Make(nullptr);
    mark->SetParameters(1, folder_.path().string(), Settings(), SpeedTestReports(*mark, Recorder()),
                        0);
    mark->Start();
    EXPECT_EQ(mark->GetResultCode(), kSpeedProgramMissing);
    EXPECT_TRUE(FolderEmpty());
    EXPECT_NE(Log().find("InitSpeedTest():fio is not exist."), std::string::npos);
}

TEST_F(SpeedTest, AStopDuringThePreparationEndsWith100101AndRemovesTheFile) {
    auto* program = new FakeProgram({});
    auto mark = Make(program);
    DiskMark* raw = mark.get();
    mark->SetSpaceProbe([raw](const std::string& root) {
        raw->Stop();  // the test file is made right after this
        return platform::fileSystemSpace(root);
    });
    mark->SetParameters(1, folder_.path().string(), Settings(), SpeedTestReports(*mark, Recorder()),
                        0);
    mark->Start();
    EXPECT_EQ(mark->GetResultCode(), kStoppedByUser);
    EXPECT_TRUE(program->runs.empty());
    EXPECT_TRUE(FolderEmpty());
}

TEST_F(SpeedTest, AStopBetweenRunsEndsTheSeries) {
    auto* program = new FakeProgram({});
    auto mark = Make(program);
    DiskMark* raw = mark.get();
    program->onRun = [&](const SpeedRun&) {
        if (program->runs.size() == 4) raw->Stop();  // the run in progress finishes
    };
    mark->SetParameters(1, folder_.path().string(), Settings(3),
                        SpeedTestReports(*mark, Recorder()), 0);
    mark->Start();
    EXPECT_EQ(mark->GetResultCode(), kStoppedByUser);
    EXPECT_EQ(program->runs.size(), 4u);
    EXPECT_EQ(progress_.size(), 4u);
    EXPECT_TRUE(pauses_.size() <= 2u);
    EXPECT_TRUE(FolderEmpty());
}

TEST_F(SpeedTest, AStopBeforeTheStartIsKept) {
    auto* program = new FakeProgram({});
    auto mark = Make(program);
    mark->SetParameters(1, folder_.path().string(), Settings(), SpeedTestReports(*mark, Recorder()),
                        0);
    mark->Stop();
    mark->Start();
    EXPECT_EQ(mark->GetResultCode(), kStoppedByUser);
    EXPECT_EQ(mark->GetState(), 1);
    EXPECT_TRUE(program->runs.empty());
    EXPECT_TRUE(FolderEmpty());
}

// Settings the test cannot run with are the caller's mistake: refused with
// the parameter code, not a failure to open the drive, before anything is
// made. A root that is no folder of a volume is the drive's side.
TEST_F(SpeedTest, UnusableSettingsAndRootsAreRefusedBeforeAnythingIsMade) {
    const auto with = [](void (*change)(SpeedTestSettings&)) {
        SpeedTestSettings s = Settings();
        change(s);
        return s;
    };
    const struct {
        const char* what;
        SpeedTestSettings settings;
        std::string root;
        int code;
    } cases[] = {
        {"one run", Settings(1), folder_.path().string(), kParameterRefused},
        {"no runs", Settings(0), folder_.path().string(), kParameterRefused},
        {"negative runs", Settings(-3), folder_.path().string(), kParameterRefused},
        {"size index -1", Settings(3, -1), folder_.path().string(), kParameterRefused},
        {"size index 9", Settings(3, 9), folder_.path().string(), kParameterRefused},
        {"no threads", with([](SpeedTestSettings& s) { s.randWriteThreads = 0; }),
         folder_.path().string(), kParameterRefused},
        {"negative threads", with([](SpeedTestSettings& s) { s.seqReadThreads = -1; }),
         folder_.path().string(), kParameterRefused},
        {"more threads than fio takes",
         with([](SpeedTestSettings& s) { s.seqWriteThreads = kSpeedTestMaxThreads + 1; }),
         folder_.path().string(), kParameterRefused},
        {"queue depth 0", with([](SpeedTestSettings& s) { s.seqReadQueueDepth = 0; }),
         folder_.path().string(), kParameterRefused},
        {"a deeper queue than fio takes",
         with([](SpeedTestSettings& s) { s.randReadQueueDepth = kSpeedTestMaxQueueDepth + 1; }),
         folder_.path().string(), kParameterRefused},
        {"empty root", Settings(), "", kOpenDriveFailed},
        {"relative root", Settings(), "relative/folder", kOpenDriveFailed},
    };
    for (const auto& c : cases) {
        auto* program = new FakeProgram({});
        auto mark = Make(program);
        mark->SetParameters(1, c.root, c.settings, SpeedTestReports(*mark, Recorder()), 0);
        mark->Start();
        EXPECT_EQ(mark->GetResultCode(), c.code) << c.what;
        EXPECT_TRUE(program->runs.empty()) << c.what;
        EXPECT_TRUE(FolderEmpty()) << c.what;
    }
    EXPECT_FALSE(fs::exists("relative"));
}

TEST(SpeedTestSettings, UsableRange) {
    EXPECT_TRUE(SpeedTestSettingsUsable(Settings(2, 0)));
    EXPECT_TRUE(SpeedTestSettingsUsable(Settings(9, 8)));
    EXPECT_FALSE(SpeedTestSettingsUsable(Settings(1, 0)));
    EXPECT_FALSE(SpeedTestSettingsUsable(Settings(2, 9)));
    SpeedTestSettings most = Settings(2, 0);
    most.seqReadQueueDepth = most.seqWriteQueueDepth = kSpeedTestMaxQueueDepth;
    most.randReadQueueDepth = most.randWriteQueueDepth = kSpeedTestMaxQueueDepth;
    most.seqReadThreads = most.seqWriteThreads = kSpeedTestMaxThreads;
    most.randReadThreads = most.randWriteThreads = kSpeedTestMaxThreads;
    EXPECT_TRUE(SpeedTestSettingsUsable(most));
}

// performanceTest through the service object.
class MarkMagican : public DiskMagican {
  public:
    void Prepare(std::function<void(DiskMark&)> setup) { diskMarkSetup_ = std::move(setup); }
};

TEST_F(SpeedTest, PerformanceTestAnswersTheCodeAndStopReachesTheTest) {
    std::vector<int> waits;
    auto previous =
        SetDeviceSleeper([&](std::chrono::milliseconds d) { waits.push_back(int(d.count())); });
    MarkMagican m;
    int runs = 0;
    m.Prepare([&](DiskMark& mark) {
        auto program = std::make_unique<FakeProgram>(std::vector<double>{});
        program->onRun = [&](const SpeedRun&) {
            if (++runs == 3) m.stop();
        };
        mark.SetProgram(std::move(program));
        mark.SetSleeper([](std::chrono::milliseconds) {});
    });
    SpeedTestSettings s = Settings(2);
    s.drivePath = folder_.path().string();
    EXPECT_EQ(m.performanceTest(s, nullptr), ErrorCodeResult(kStoppedByUser));
    EXPECT_EQ(runs, 3);
    EXPECT_TRUE(FolderEmpty());

    runs = -100;
    EXPECT_EQ(m.performanceTest(s, nullptr), ErrorCodeResult(0));
    EXPECT_EQ(runs, -92);  // four tests of two runs
    EXPECT_FALSE(m.isBusy());
    EXPECT_EQ(waits, (std::vector<int>{100, 100}));  // the test had ended when Start returned
    SetDeviceSleeper(previous);
}

TEST(FioAdapter, ArgumentsOfEachPattern) {
    SpeedRun run;
    run.pattern = SpeedPattern::RandomWrite4K;
    run.title = "4Kib1Write[Q1T1][1/2]";
    run.queueDepth = 1;
    run.threads = 1;
    run.duration = std::chrono::milliseconds(5000);
    run.file = "/media/x:y/CrystalDiskMark0000ABCD/CrystalDiskMark0000ABCE.tmp";
    run.fileBytes = 50ull << 20;
    EXPECT_EQ(FioArguments("/usr/bin/fio", run),
              (std::vector<std::string>{
                  "/usr/bin/fio", "--name=4Kib1Write[Q1T1][1/2]",
                  "--filename=/media/x\\:y/CrystalDiskMark0000ABCD/CrystalDiskMark0000ABCE.tmp",
                  "--size=52428800", "--rw=randwrite", "--bs=4K", "--iodepth=1", "--numjobs=1",
                  "--ioengine=libaio", "--direct=1", "--time_based", "--runtime=5000ms",
                  "--ramp_time=0", "--group_reporting", "--output-format=json"}));

    const std::pair<SpeedPattern, std::pair<const char*, const char*>> kinds[] = {
        {SpeedPattern::SequentialRead, {"--rw=read", "--bs=1M"}},
        {SpeedPattern::SequentialWrite, {"--rw=write", "--bs=1M"}},
        {SpeedPattern::RandomRead4K, {"--rw=randread", "--bs=4K"}},
        {SpeedPattern::RandomWrite4K, {"--rw=randwrite", "--bs=4K"}},
    };
    for (const auto& [pattern, want] : kinds) {
        run.pattern = pattern;
        const auto argv = FioArguments("fio", run);
        EXPECT_EQ(argv[4], want.first);
        EXPECT_EQ(argv[5], want.second);
    }
}

TEST(FioAdapter, BandwidthFromTheReport) {
    const std::string report = R"(note: both iodepth >= 1 and synchronous I/O engine are selected
{
  "fio version" : "fio-3.33",
  "jobs" : [
    {
      "jobname" : "SeqRead[Q8T1]",
      "error" : 0,
      "read" : { "io_bytes" : 1048576000, "bw_bytes" : 1047527424, "iops" : 999.0 },
      "write" : { "io_bytes" : 0, "bw_bytes" : 0, "iops" : 0.0 }
    }
  ]
})";
    EXPECT_DOUBLE_EQ(*FioBandwidth(report, false), 1047.527424);
    EXPECT_DOUBLE_EQ(*FioBandwidth(report, true), 0.0);

    const char* bad[] = {
        "",
        "fio: pid=0, err=2/file:filesetup.c:1 error=No such file or directory",
        R"({"jobs" : []})",
        R"({"jobs" : [ { "error" : 5, "read" : { "bw_bytes" : 100 } } ]})",
        R"({"jobs" : [ { "error" : 0, "read" : { "bw_bytes" : "fast" } } ]})",
        R"({"jobs" : [ { "error" : 0, "read" : { "bw_bytes" : -4 } } ]})",
        R"({"jobs" : [ { "error" : 0, "read" : { "bw_bytes" : 100 )",
    };
    for (const char* b : bad) EXPECT_FALSE(FioBandwidth(b, false)) << b;
}

TEST(FioAdapter, FindsProgramsOnThePathOnly) {
    TestFolder folder;
    const fs::path tool = folder.path() / "bin" / "tool";
    fs::create_directories(tool.parent_path());
    std::ofstream(tool) << "#!/bin/sh\n";
    fs::permissions(tool, fs::perms::owner_all);
    std::ofstream(folder.path() / "bin" / "plain") << "text";
    ScopedEnv path(
        "PATH", ":" + (folder.path() / "none").string() + ":" + (folder.path() / "bin").string());
    EXPECT_EQ(FindOnPath("tool"), tool);
    EXPECT_EQ(FindOnPath("plain"), fs::path());  // not executable
    EXPECT_EQ(FindOnPath("missing"), fs::path());
}

TEST(FioAdapter, AMissingProgramMeasuresNothing) {
    FioProgram program("/nonexistent/fio");
    SpeedRun run;
    run.file = "/nonexistent/file";
    run.duration = std::chrono::milliseconds(10);
    EXPECT_EQ(program.Measure(run).value, 0.0);
}

}  // namespace

// A run the measuring program failed counts 0, and the answer says how many
// there were; a test in which nothing was measured is a failure, not a row of
// zeros: 200106 when the test file can no longer be read (the drive went),
// else 200129. A warm-up that measured is no measurement.
TEST_F(SpeedTest, FailedRunsAreToldAndATestThatMeasuredNothingFails) {
    auto previous = SetDeviceSleeper([](std::chrono::milliseconds) {});
    struct Case {
        const char* what;
        std::function<bool(size_t)> fails;  // runs: three per test, the first a warm-up
        bool removeFile;                    // the file goes at the first failed run
        int code;
        int failedRuns;
        double randWrite;  // the best the answer's figures keep
    } cases[] = {
        {"every run measured", [](size_t) { return false; }, false, 0, 0, 7.0},
        {"the random write's runs failed", [](size_t r) { return r >= 9; }, false, 0, 3, 0.0},
        {"one run of the sequential read failed", [](size_t r) { return r == 1; }, false, 0, 1,
         7.0},
        {"every run failed", [](size_t) { return true; }, false, kSpeedProgramMissing, 12, 0.0},
        {"only the warm-ups measured", [](size_t r) { return r % 3 != 0; }, false,
         kSpeedProgramMissing, 8, 0.0},
        {"every run failed and the file went", [](size_t) { return true; }, true, kOpenDriveFailed,
         12, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MarkMagican m;
        DiskMarkResults seen;
        m.Prepare([&](DiskMark& mark) {
            auto program = std::make_unique<FakeProgram>(std::vector<double>{7.0});
            FakeProgram* raw = program.get();
            program->fails = c.fails;
            program->onRun = [&c, raw](const SpeedRun& run) {
                if (c.removeFile && c.fails(raw->runs.size() - 1)) fs::remove(run.file);
            };
            mark.SetProgram(std::move(program));
            mark.SetSleeper([](std::chrono::milliseconds) {});
        });
        SpeedTestSettings s = Settings(3);
        s.drivePath = folder_.path().string();
        const std::string answer = m.performanceTest(
            s, [&](const DiskMarkResults& r, const DiskMarkProgress&) { seen = r; });
        Json::Value expected(Json::objectValue);
        expected["ErrorCode"] = c.code;
        if (c.failedRuns > 0) expected["FailedRuns"] = c.failedRuns;
        EXPECT_EQ(answer, StyledJson(expected));
        EXPECT_EQ(seen.randWrite, c.randWrite);
        EXPECT_TRUE(FolderEmpty());
    }
    const std::string log = Log();
    EXPECT_NE(log.find("0:DiskMark->DiskSpd run failed(cmd=5, run 0): Error: the stand-in ended "
                       "with 1\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("0: DiskMark->3 of 12 runs failed, their tests count them 0\n"),
              std::string::npos)
        << log;
    SetDeviceSleeper(previous);
}

}  // namespace sealcore
