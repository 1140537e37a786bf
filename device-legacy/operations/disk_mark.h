// The older library's speed test: the device library's speed test (a test
// file, then sequential and 4 KiB random read and write runs of the
// measuring program, fio on Linux) under the older interface's settings
// record and callback.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "include/interface_types.h"
#include "platform/waits.h"

namespace sealcore {
class DiskMark;      // the device library's speed test
class SpeedProgram;  // its measuring program
}  // namespace sealcore

namespace glimora {

class DiskMark {
  public:
    DiskMark();
    ~DiskMark();
    DiskMark(const DiskMark&) = delete;
    DiskMark& operator=(const DiskMark&) = delete;

    // kind is 1. root: the volume's folder (the settings' drive text). Each
    // test runs repetitions + 1 times, the first a warm-up unless it is the
    // only one; after every run that counts (every later one, or the only
    // one) the callback gets (Id(), Id()), the names of the test's figures
    // (ResultsOf, LiveBlockOf). A negative count, a size index outside 0-8,
    // and queue depths or threads the measuring program does not take are
    // refused with 300107 before anything is written.
    void SetParameters(int kind, const std::string& root, const SpeedTestSettings& settings,
                       ProgressCallback progress, int tableIndex);
    // Runs the test on a thread of its own and returns when it has ended.
    void Start();
    bool InitTest();
    bool DiskSpd(int test);

    void Stop();
    bool IsRunning() const;
    int GetState() const;  // 1 once the test's files are removed
    int GetResultCode() const;
    // Runs the measuring program failed; each counted 0 in its test.
    int FailedRuns() const;
    // The message of the last failure ("InitSpeedTest():..."), empty without one.
    std::string GetLastErrorText() const;

    // The name of this test's figures: a positive number no other test of
    // the process has at the same time.
    int Id() const { return id_; }
    // The figures of the test named id, as they stood after its last run;
    // false once that test is gone (or never was).
    static bool ResultsOf(int id, double results[4]);
    static bool LiveBlockOf(int id, SpeedTestLiveBlock& live);

    // Seams: the measuring program, the length of one run, the pauses
    // between tests (tests shorten them).
    void SetProgram(std::unique_ptr<sealcore::SpeedProgram> program);
    void SetRunLength(std::chrono::milliseconds length);
    void SetSleeper(platform::Sleeper sleeper);

  private:
    std::unique_ptr<sealcore::DiskMark> mark_;
    ProgressCallback progress_;
    int id_;
};

}  // namespace glimora
