// The speed test: a test file on the volume, then sequential and 4 KiB random
// read and write runs of the measuring program (fio_adapter.h), the best of
// each test kept and every run reported. The service object keeps the last
// test and stops it from any thread through stop().
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "device/report/device_errors.h"
#include "device/report/operation_progress.h"
#include "fio_adapter.h"
#include "platform/unbuffered_file.h"
#include "platform/waits.h"
#include "speed_test_settings.h"

namespace sealcore {

// Best MB/s of each test.
struct DiskMarkResults {
    double seqRead = 0;
    double seqWrite = 0;
    double randRead = 0;
    double randWrite = 0;
};

// Where the test stands after a run.
struct DiskMarkProgress {
    double lastValue = 0;  // MB/s of the last run
    int test = 0;          // 2 sequential read ... 5 random write
    int total = 100;
    int percent = 0;
};

// The service object's callback of the speed test: called after every run
// with the results so far and the run's progress.
using SpeedTestCallback =
    std::function<void(const DiskMarkResults& results, const DiskMarkProgress& progress)>;

// Test file sizes in MiB by size index.
inline constexpr int kSpeedTestSizes[] = {50, 100, 500, 1024, 2048, 4096, 8192, 16384, 32768};
inline constexpr int kSpeedTestSizeCount = int(sizeof kSpeedTestSizes / sizeof kSpeedTestSizes[0]);

// What fio takes of one test's queue depth and threads: a libaio queue of
// more than the kernel's default aio-max-nr cannot be set up, and each
// thread is a process of its own.
inline constexpr int kSpeedTestMaxQueueDepth = 65536;
inline constexpr int kSpeedTestMaxThreads = 1024;

// Settings a test can run with: at least two runs per test (the first is a
// warm-up; one run when there is none), a size index of the table, and
// queue depths and threads from 1 to the maximums above. A test with other
// settings is refused with kParameterRefused before anything is written.
bool SpeedTestSettingsUsable(const SpeedTestSettings& settings, bool warmUp = true);

class DiskMark;

// A speed test's answer: {"ErrorCode": code}, with "FailedRuns" beside it
// when the measuring program failed runs (each counted 0 in its test).
std::string SpeedTestAnswer(int code, int failedRuns);

// The test's progress as the service object's callback takes it.
OperationProgress SpeedTestReports(const DiskMark& mark, SpeedTestCallback callback);

class DiskMark {
  public:
    using SpaceProbe =
        std::function<platform::Result<platform::FileSystemSpace>(const std::string& root)>;

    DiskMark();
    virtual ~DiskMark() = default;
    DiskMark(const DiskMark&) = delete;
    DiskMark& operator=(const DiskMark&) = delete;

    // Records the start of a test before it is prepared: a Stop from now on
    // is kept, and SetParameters does not arm the test again. Release ends a
    // test that was armed but never ran.
    void Arm();
    void Release();
    // kind is always 1; root: the volume's folder; the settings are copied.
    // Arms the test unless it is armed already: a Stop from now on is kept,
    // also one before Start.
    // Progress after every run: 100 and its percent; the measured values are
    // in Results() and RunProgress() then.
    void SetParameters(int kind, const std::string& root, const SpeedTestSettings& settings,
                       OperationProgress progress, int identifier);
    // Runs the test on a thread of its own and returns when it has ended.
    void Start();

    bool IsRunning() const { return running_.load(); }
    // Ends a running test after its current run; its result becomes "stopped
    // by the user" unless a result was already set.
    void Stop() {
        running_ = false;
        int expected = 0;
        resultCode_.compare_exchange_strong(expected, kStoppedByUser);
    }
    int GetResultCode() const { return resultCode_.load(); }
    // The code as a failure with the last message, once the test has ended.
    platform::Status Outcome() const;
    int GetState() const { return state_.load(); }
    // Runs the measuring program failed (they count 0), of all runs so far.
    // A test whose runs all failed, or whose failed runs left nothing that
    // counts, ends with a failure: 200106 when its test file can no longer
    // be read (the drive is gone), else 200129.
    int FailedRuns() const { return failedRuns_.load(); }
    const DiskMarkResults& Results() const { return results_; }
    const DiskMarkProgress& RunProgress() const { return runProgress_; }
    const std::string& LastMessage() const { return message_; }

    // Seams: the measuring program, the length of one run, the sleeper of the
    // pauses, the space probe of the volume.
    void SetProgram(std::unique_ptr<SpeedProgram> program) { program_ = std::move(program); }
    void SetRunLength(std::chrono::milliseconds length) { runLength_ = length; }
    void SetSleeper(platform::Sleeper sleeper) { sleep_ = std::move(sleeper); }
    void SetSpaceProbe(SpaceProbe probe) { space_ = std::move(probe); }
    // Off: every run of a test counts, the first one too (the older library's
    // plan without repetitions).
    void SetWarmUp(bool on) { warmUp_ = on; }
    // Where the numbered trace lines go: FormatLog (standard output) unless
    // set; the older library sends them to its debug output.
    using LineWriter = void (*)(const char* format, ...);
    void SetLineWriter(LineWriter writer) { log_ = writer; }

    // The steps, public as the class always had them.
    void Run();
    bool InitTest();
    bool DiskSpd(int test);
    void Cleanup();

  protected:
    std::atomic<bool> running_{false};
    std::atomic<int> resultCode_{0};

  private:
    int Id() const { return identifier_ + 1; }
    bool Fail(int code, std::string message);
    // After a series that ran to its end: whether its failed runs left
    // anything measured.
    void JudgeRuns();
    bool TestFileReadable() const;

    OperationProgress progress_;
    std::string root_;
    std::string workFolder_;
    std::string testFile_;
    std::string message_;
    uint64_t testMiB_ = 0;
    DiskMarkResults results_;
    DiskMarkProgress runProgress_;
    int kind_ = 1;
    float runningBest_ = 0;
    SpeedTestSettings settings_;
    int identifier_ = 0;
    std::atomic<int> state_{0};
    std::atomic<bool> armed_{false};  // from Arm or SetParameters to the end of a run
    bool warmUp_ = true;
    bool fileCreated_ = false;
    bool folderCreated_ = false;
    std::atomic<int> failedRuns_{0};
    int countedRuns_ = 0;  // runs that measured and count (not a warm-up)
    std::string lastRunFailure_;

    LineWriter log_;
    std::unique_ptr<SpeedProgram> program_;
    std::chrono::milliseconds runLength_{5000};
    platform::Sleeper sleep_;
    SpaceProbe space_;
};

}  // namespace sealcore
