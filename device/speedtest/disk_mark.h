// The speed test: a test file on the volume, then sequential and 4 KiB random
// read and write runs of the measuring program (fio_adapter.h), the best of
// each test kept and every run reported. The service object keeps the last
// test and stops it from any thread through stop().
//
// The volume is the user's, the test runs with the rights to open drives:
// the work folder is made new (an entry already there is never used) and
// owner-only, and everything in it is reached through the folder held open,
// never through a link; the test file is held open from its making to the
// end and handed to the measuring program as that open file, so a name
// swapped meanwhile redirects nothing. A test whose file or folder no longer
// is what it made fails (200106) and removes only what it made. A test runs
// under the drive's claim and first removes the work folders that earlier
// tests left on the volume (their program was killed), only those that can
// be nothing else: ours, owner-only, no link, empty or holding their test
// file alone.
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
#include "platform/file_tree.h"
#include "platform/unbuffered_file.h"
#include "platform/waits.h"
#include "speed_test_settings.h"

namespace sealcore {

// The figure of a test whose every counted run failed: nothing was measured.
inline constexpr double kSpeedNotMeasured = -1.0;

// Best MB/s of each test; kSpeedNotMeasured once a test's series has ended
// without a measurement.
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
// thread is a process of its own. Every thread sets up a queue of the depth
// and the kernel counts them all against aio-max-nr; and every queue slot
// of every thread holds its own buffer of the block size in memory at once,
// which at 1 MiB blocks allows far fewer slots than the kernel does.
inline constexpr int kSpeedTestMaxQueueDepth = 65536;
inline constexpr int kSpeedTestMaxThreads = 1024;
inline constexpr int64_t kSpeedTestMaxQueuedTransfers = 65536;     // depth x threads
inline constexpr int64_t kSpeedTestMaxSequentialBufferMiB = 1024;  // depth x threads x 1 MiB

// Settings a test can run with: at least two runs per test (the first is a
// warm-up; one run when there is none), a size index of the table, and
// queue depths and threads from 1 to the maximums above, their products
// within the two limits above. A test with other settings is refused with
// kParameterRefused before anything is written.
bool SpeedTestSettingsUsable(const SpeedTestSettings& settings, bool warmUp = true);

class DiskMark;

// A speed test's answer: {"ErrorCode": code}, with "FailedRuns" beside it
// when the measuring program failed runs (each counted 0 in its test).
std::string SpeedTestAnswer(int code, int failedRuns);

// The test's progress as the service object's callback takes it.
OperationProgress SpeedTestReports(const DiskMark& mark, SpeedTestCallback callback);

class DiskMark {
  public:
    // The free space of the file system that holds the work folder.
    using SpaceProbe =
        std::function<platform::Result<platform::FileSystemSpace>(const platform::Folder& folder)>;
    // The millisecond count the names of the work folder and the test file
    // are made of.
    using TickClock = std::function<uint32_t()>;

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
    // A series (one of the four tests) whose counted runs all failed leaves
    // its figure kSpeedNotMeasured and fails the test once the four have
    // run: 200106 when the test file can no longer be read (the drive is
    // gone), else 200132 for a write series and 200129 for a read series.
    int FailedRuns() const { return failedRuns_.load(); }
    const DiskMarkResults& Results() const { return results_; }
    const DiskMarkProgress& RunProgress() const { return runProgress_; }
    const std::string& LastMessage() const { return message_; }

    // Seams: the measuring program, the length of one run, the sleeper of the
    // pauses, the space probe of the work folder, the clock of the names, the
    // size of the test file (0: the size table's).
    void SetProgram(std::unique_ptr<SpeedProgram> program) { program_ = std::move(program); }
    void SetRunLength(std::chrono::milliseconds length) { runLength_ = length; }
    void SetSleeper(platform::Sleeper sleeper) { sleep_ = std::move(sleeper); }
    void SetSpaceProbe(SpaceProbe probe) { space_ = std::move(probe); }
    void SetTickClock(TickClock clock) { tick_ = std::move(clock); }
    void SetFileMiB(uint64_t mib) { fileMiB_ = mib; }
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
    // Makes the work folder under a new name and holds it open.
    bool MakeWorkFolder();
    // Makes the test file (owner-only) in the work folder and holds it open.
    bool MakeTestFile();
    // Writes the test file's size of random bytes and puts them on the
    // device; a stop ends it first, unlogged.
    bool FillTestFile();
    // Whether the work folder's name still holds the folder made, and the
    // test file's name in it the file made.
    bool WorkFolderNamed() const;
    bool TestFileNamed() const;
    // Whether the test file's and the work folder's names still hold what
    // the test made; a failure (200106) when not.
    bool StillTheFilesMade(const char* when);
    // After the four series ran to their end: each that measured nothing
    // fails the test.
    void JudgeRuns();
    bool TestFileReadable() const;

    OperationProgress progress_;
    std::string root_;
    std::string workFolder_;  // paths for messages only: nothing is opened by them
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

    platform::Folder rootFolder_;  // the volume, held from the preparation to the clean-up
    platform::Folder work_;        // the work folder made, held
    std::string workName_;
    platform::FileIdentity workIdentity_;
    std::string fileName_;
    std::unique_ptr<platform::UnbufferedFile> file_;  // the test file made, held open
    platform::FileIdentity fileIdentity_;

    std::atomic<int> failedRuns_{0};
    int measuredRuns_[4] = {};  // per series: runs that measured and count (no warm-up)
    std::string lastRunFailure_;

    LineWriter log_;
    std::unique_ptr<SpeedProgram> program_;
    std::chrono::milliseconds runLength_{5000};
    platform::Sleeper sleep_;
    SpaceProbe space_;
    TickClock tick_;
    uint64_t fileMiB_ = 0;
};

}  // namespace sealcore
