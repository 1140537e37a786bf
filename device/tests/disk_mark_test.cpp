// The speed test with a stand-in measuring program on a real temporary
// folder, and fio's arguments and report read from byte tables.
#include "device/speedtest/disk_mark.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "device/format/format_disk.h"
#include "device/report/device_result.h"
#include "device/speedtest/fio_adapter.h"
#include "device_test_support.h"
#include "fake_speed_program.h"
#include "testsupport/test_folder.h"

namespace sealcore {

namespace {

namespace fs = std::filesystem;

// Gives each of the four tests its own queue depth and thread count, so run titles such as
// "SeqWrite[Q8T2]" show which pair reached the program. runs defaults to 3, which is one warm-up
// and two measured runs per test. sizeIndex 0 gives the 50 MiB file checked below, and sizeIndex 8
// gives the 32768 MiB named in the no-space log.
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
    // Points the format log at a temporary file so each test can search it through Log().
    void SetUp() override {
        log_ = std::tmpfile();
        previousLog_ = SetFormatLogStream(log_);
    }
    void TearDown() override {
        // The previous stream goes back before log_ is closed, so the code under test never writes
        // through a closed FILE.
        SetFormatLogStream(previousLog_);
        std::fclose(log_);
    }

    // A test object on the folder with the stand-in program and counted pauses.
    std::unique_ptr<DiskMark> Make(FakeProgram* program, uint64_t freeBytes = 1ull << 40) {
        // The returned DiskMark takes ownership of program, so the test's raw pointer stays usable
        // only as long as the returned object lives. The default free space of 1 TiB passes every
        // size check.
        auto mark = std::make_unique<DiskMark>();
        if (program) {
            mark->SetProgram(std::unique_ptr<SpeedProgram>(program));
        } else {
            // With no program given, a FakeProgram with an empty path is installed;
            // AMissingProgramEndsWith200129AndMakesNoFolder relies on this to reach
            // kSpeedProgramMissing.
            mark->SetProgram(std::make_unique<FakeProgram>(std::vector<double>{}, fs::path()));
        }
        // Each pause is recorded in milliseconds instead of slept, so a run takes no real time and
        // pauses_ can be compared, for example with eight entries of 1000.
        mark->SetSleeper(
            [this](std::chrono::milliseconds d) { pauses_.push_back(int(d.count())); });
        // Only availableBytes is replaced; the rest of the real answer for the folder is kept. A
        // failed real query is returned unchanged.
        mark->SetSpaceProbe([freeBytes](const platform::Folder& root) {
            auto s = platform::fileSystemSpace(root);
            if (s) s.value.availableBytes = freeBytes;
            return s;
        });
        return mark;
    }

    SpeedTestCallback Recorder() {
        // Each callback pushes a result snapshot and its progress together, so results_[i] and
        // progress_[i] belong to the same report.
        return [this](const DiskMarkResults& r, const DiskMarkProgress& p) {
            results_.push_back(r);
            progress_.push_back(p);
        };
    }

    std::string Log() { return devicetest::ReadWhole(log_); }
    // DiskMark must remove both its test file and its work folder, so an empty folder_ after a run
    // is the cleanup check.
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
    // Start below runs the whole series before returning; nothing here waits for a thread.
    mark->SetParameters(1, folder_.path().string(), Settings(3),
                        SpeedTestReports(*mark, Recorder()), 1);
    mark->Start();

    EXPECT_EQ(mark->GetResultCode(), 0);
    EXPECT_EQ(mark->GetState(), 1);
    EXPECT_FALSE(mark->IsRunning());
    EXPECT_TRUE(FolderEmpty());  // test file and work folder removed

    // There is one report per run. Each test owns 25 percent, and the measured runs split that
    // share with integer division. The first measured run of the first test gives 25*1/2 = 12, and
    // the warm-up adds nothing. The fourth test therefore gives 75, 87 and 100.
    ASSERT_EQ(progress_.size(), 12u);
    std::vector<int> percents;
    for (const auto& p : progress_) percents.push_back(p.percent);
    EXPECT_EQ(percents, (std::vector<int>{0, 12, 25, 25, 37, 50, 50, 62, 75, 75, 87, 100}));
    // The first measured value, 510.1234, is reported to three decimals.
    EXPECT_EQ(progress_[1].lastValue, 510.123);
    // Tests are numbered from 2 to 5; 5 is the random write that DiskSpd(5) runs later.
    EXPECT_EQ(progress_[1].test, 2);
    EXPECT_EQ(progress_[11].test, 5);
    EXPECT_EQ(progress_[0].total, 100);

    const DiskMarkResults& r = mark->Results();
    // The warm-up values 900, 999, 88 and 77 are larger than either measured value of their test,
    // yet every result is a measured one.
    EXPECT_EQ(r.seqRead, 520.5);  // the warm-up's 900 does not count
    EXPECT_EQ(r.seqWrite, 410.0);
    EXPECT_EQ(r.randRead, 61.0);
    EXPECT_EQ(r.randWrite, 55.5);
    EXPECT_EQ(results_[0].seqRead, 0.0);  // after the warm-up alone

    // The runs as the program got them.
    ASSERT_EQ(program->runs.size(), 12u);
    // Only the warm-up title lacks the "[k/2]" suffix that numbers the measured runs.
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
    // The program saw a file of the full 50 MiB, so the file is filled before the first run.
    EXPECT_EQ(program->fileSizeSeen[0], 50ull << 20);  // the file was complete
    const fs::path file = program->runs[0].file;
    // The file lies one level down, in a work folder whose name starts with "CrystalDiskMark".
    EXPECT_EQ(file.parent_path().parent_path(), folder_.path());
    EXPECT_EQ(file.parent_path().filename().string().rfind("CrystalDiskMark", 0), 0u);
    EXPECT_EQ(file.extension(), ".tmp");

    // pauseSeconds 2 becomes two 1000 ms sleeps after each of the four tests, 8 in all.
    EXPECT_EQ(pauses_, std::vector<int>(8, 1000));  // two seconds after each test
    const std::string log = Log();
    EXPECT_NE(log.find("2: DiskMark->InitTest start...\n"), std::string::npos) << log;
    EXPECT_NE(log.find("2: DiskMark->InitTest end(bRet=1)...\n"), std::string::npos) << log;
    EXPECT_NE(log.find("2:DiskMark->DiskSpd start(cmd=5)...\n"), std::string::npos) << log;
}

TEST_F(SpeedTest, TooLittleSpaceEndsWith200130BeforeAnyFile) {
    auto* program = new FakeProgram({});
    // 20000 MiB free is less than the 32768 MiB that sizeIndex 8 needs. The check happens before
    // any file or folder exists, so the program never runs.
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
    // A null program makes Make install the empty-path program, which the start reports as
    // missing.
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
    // Stop is called from inside the space probe, which is after the start but before the test
    // file is made. The result must still be kStoppedByUser, with the file gone.
    mark->SetSpaceProbe([raw](const platform::Folder& root) {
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
    // Stop is called after the fourth run, the warm-up of the second test. That run still reports,
    // giving 4 progress entries, and at most the first test's two pauses have been taken.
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
    // A Stop before Start is not cleared by Start; the series ends at once with the same state, 1,
    // as a finished run.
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
    // Copies the defaults and changes one field; the captureless lambdas in the table convert to
    // the function pointer.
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
        // fio holds a 1 MiB buffer per queue slot of every thread.
        {"a 1 MiB queue of 65536", with([](SpeedTestSettings& s) { s.seqReadQueueDepth = 65536; }),
         folder_.path().string(), kParameterRefused},
        {"1 MiB queues of 1025 slots in all", with([](SpeedTestSettings& s) {
             // 205 slots times 5 threads is 1025 queue slots at 1 MiB, one over the 1024 that
             // UsableRange allows.
             s.seqWriteQueueDepth = 205;
             s.seqWriteThreads = 5;
         }),
         folder_.path().string(), kParameterRefused},
        // Every thread's queue counts against the kernel's aio-max-nr.
        {"4 KiB queues of 65544 slots in all", with([](SpeedTestSettings& s) {
             // 8193 times 8 is 65544 slots at 4 KiB, over the 65536 that UsableRange allows.
             s.randWriteQueueDepth = 8193;
             s.randWriteThreads = 8;
         }),
         folder_.path().string(), kParameterRefused},
        {"empty root", Settings(), "", kOpenDriveFailed},
        {"relative root", Settings(), "relative/folder", kOpenDriveFailed},
    };
    // Each case uses a new program and DiskMark on the shared folder, which must still be empty
    // after every refusal.
    for (const auto& c : cases) {
        auto* program = new FakeProgram({});
        auto mark = Make(program);
        mark->SetParameters(1, c.root, c.settings, SpeedTestReports(*mark, Recorder()), 0);
        mark->Start();
        EXPECT_EQ(mark->GetResultCode(), c.code) << c.what;
        EXPECT_TRUE(program->runs.empty()) << c.what;
        EXPECT_TRUE(FolderEmpty()) << c.what;
    }
    // A relative root must not create anything relative to the working directory.
    EXPECT_FALSE(fs::exists("relative"));
}

TEST(SpeedTestSettings, UsableRange) {
    // Runs must be at least 2, and sizeIndex must lie from 0 to 8.
    EXPECT_TRUE(SpeedTestSettingsUsable(Settings(2, 0)));
    EXPECT_TRUE(SpeedTestSettingsUsable(Settings(9, 8)));
    EXPECT_FALSE(SpeedTestSettingsUsable(Settings(1, 0)));
    EXPECT_FALSE(SpeedTestSettingsUsable(Settings(2, 9)));
    // The most each test takes: 1 MiB blocks up to 1024 slots in all, 4 KiB
    // blocks up to 65536 (fio ran these: Q32768T2 at 4 KiB, Q1024T1 at 1 MiB).
    SpeedTestSettings most = Settings(2, 0);
    most.seqReadQueueDepth = 1024;
    most.seqReadThreads = 1;
    most.seqWriteQueueDepth = 1;
    most.seqWriteThreads = kSpeedTestMaxThreads;
    most.randReadQueueDepth = kSpeedTestMaxQueueDepth;
    most.randReadThreads = 1;
    most.randWriteQueueDepth = 64;
    most.randWriteThreads = kSpeedTestMaxThreads;
    EXPECT_TRUE(SpeedTestSettingsUsable(most));
    // Each pointer to member raises one field of the limit case by one, pushing that test just
    // past its limit.
    for (int SpeedTestSettings::*slot :
         {&SpeedTestSettings::seqReadQueueDepth, &SpeedTestSettings::seqWriteQueueDepth,
          &SpeedTestSettings::randReadThreads, &SpeedTestSettings::randWriteQueueDepth}) {
        SpeedTestSettings more = most;
        ++(more.*slot);
        EXPECT_FALSE(SpeedTestSettingsUsable(more));
    }
}

// A run count of 2^29 and more does not fit the percent's product in int:
// from 2^29 the percent went wrong, at 2^30 + 1 runs the divisor wrapped to 0
// and the caller's process died. Each series' percent stays its share.
TEST_F(SpeedTest, ALargeRunCountKeepsThePercentInRange) {
    const int32_t counts[] = {(1 << 29) + 1, (1 << 30) + 1, INT32_MAX};
    for (const bool warmUp : {true, false}) {
        for (const int32_t runs : counts) {
            SCOPED_TRACE(std::to_string(runs) + (warmUp ? " with a warm-up" : ""));
            progress_.clear();
            auto* program = new FakeProgram({});
            auto mark = Make(program);
            DiskMark* raw = mark.get();
            // Stopping after the third run keeps the huge run counts from ever being iterated.
            program->onRun = [&](const SpeedRun&) {
                if (program->runs.size() == 3) raw->Stop();
            };
            mark->SetWarmUp(warmUp);
            // A 1 MiB file keeps the preparation quick.
            mark->SetFileMiB(1);
            mark->SetParameters(1, folder_.path().string(), Settings(runs),
                                SpeedTestReports(*mark, Recorder()), 0);
            // Calling InitTest, DiskSpd and Cleanup directly runs only the fourth test instead of
            // the whole series through Start.
            ASSERT_TRUE(mark->InitTest());
            // The random write, the last of the four: three quarters done.
            EXPECT_FALSE(mark->DiskSpd(5));
            mark->Cleanup();
            EXPECT_EQ(mark->GetResultCode(), kStoppedByUser);
            ASSERT_EQ(progress_.size(), 3u);
            // With over 2^29 runs, each run's share rounds down to nothing, so every report,
            // warm-up or not, stays at the fourth test's base of 75.
            for (const auto& p : progress_) EXPECT_EQ(p.percent, 75);
            EXPECT_TRUE(FolderEmpty());
        }
    }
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
    // The file name's colon is escaped as "\:", and the size is the exact byte count 50 << 20 =
    // 52428800.
    EXPECT_EQ(FioArguments("/usr/bin/fio", run),
              (std::vector<std::string>{
                  "/usr/bin/fio", "--name=4Kib1Write[Q1T1][1/2]",
                  "--filename=/media/x\\:y/CrystalDiskMark0000ABCD/CrystalDiskMark0000ABCE.tmp",
                  "--size=52428800", "--rw=randwrite", "--bs=4K", "--iodepth=1", "--numjobs=1",
                  "--ioengine=libaio", "--direct=1", "--time_based", "--runtime=5000ms",
                  "--ramp_time=0", "--group_reporting", "--output-format=json"}));

    // The test file held open: fio gets the descriptor, not the name.
    run.descriptor = 9;
    // With a descriptor set, the name always uses descriptor 3 in fio's process, not the caller's
    // 9.
    EXPECT_EQ(FioArguments("fio", run)[2], "--filename=/proc/self/fd/3");
    run.descriptor = -1;

    // Only --rw and --bs, at argv[4] and argv[5], depend on the pattern.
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
    // A text line comes before the JSON, and FioBandwidth must skip it to reach the report.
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
    // bw_bytes is divided by 10^6: 1047527424 gives 1047.527424. The second argument picks the
    // write side, which is 0 here.
    EXPECT_DOUBLE_EQ(*FioBandwidth(report, false), 1047.527424);
    EXPECT_DOUBLE_EQ(*FioBandwidth(report, true), 0.0);

    // Empty text, error text, no jobs, a job error, a non-numeric or negative bandwidth, and
    // cut-off JSON must each give no value.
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
    // PATH starts with an empty entry and a missing folder, and the search must get past both to
    // reach bin.
    ScopedEnv path(
        "PATH", ":" + (folder.path() / "none").string() + ":" + (folder.path() / "bin").string());
    EXPECT_EQ(FindOnPath("tool"), tool);
    // plain is created without an explicit permission change and is expected to lack the execute
    // bit.
    EXPECT_EQ(FindOnPath("plain"), fs::path());  // not executable
    EXPECT_EQ(FindOnPath("missing"), fs::path());
}

TEST(FioAdapter, AMissingProgramMeasuresNothing) {
    FioProgram program("/nonexistent/fio");
    SpeedRun run;
    run.file = "/nonexistent/file";
    run.duration = std::chrono::milliseconds(10);
    // A program that cannot be run measures 0.0 instead of failing the run.
    EXPECT_EQ(program.Measure(run).value, 0.0);
}

}  // namespace

}  // namespace sealcore
