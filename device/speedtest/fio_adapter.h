// The speed test's measuring program: fio, started by argument vector with a
// time limit and ended with the program that started it, its JSON report read
// for the bandwidth of the run. One run measures one access pattern on the
// prepared test file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"

namespace sealcore {

// The four tests, numbered as the speed test numbers them.
enum class SpeedPattern : int {
    SequentialRead = 2,
    SequentialWrite = 3,
    RandomRead4K = 4,
    RandomWrite4K = 5,
};

struct SpeedRun {
    SpeedPattern pattern = SpeedPattern::SequentialRead;
    std::string title;  // the run's name in the program's report
    int queueDepth = 1;
    int threads = 1;
    std::chrono::milliseconds duration{5000};
    std::filesystem::path file;  // for messages, and the file itself when there is no descriptor
    // The test file held open: the program gets this very file, not its
    // name, which may be swapped for a link meanwhile. -1: by name.
    int descriptor = -1;
    uint64_t fileBytes = 0;
};

// Something that measures one run: MB/s (10^6 bytes per second), or why the
// program failed (the series counts such a run as 0).
class SpeedProgram {
  public:
    virtual ~SpeedProgram() = default;
    // Where the program is, for messages; empty when it is missing.
    virtual std::filesystem::path Path() const = 0;
    virtual platform::Result<double> Measure(const SpeedRun& run) = 0;
};

class FioProgram : public SpeedProgram {
  public:
    // program: fio's path; empty: looked up on PATH.
    explicit FioProgram(std::filesystem::path program = {});

    std::filesystem::path Path() const override { return program_; }
    platform::Result<double> Measure(const SpeedRun& run) override;

    // Longest a run may take beyond its duration before it is ended.
    static constexpr std::chrono::seconds kGrace{60};

  private:
    std::filesystem::path program_;
};

// The argument vector of one run: unbuffered (direct) transfers of 1 MiB
// (sequential) or 4 KiB (random) blocks with the run's queue depth and threads,
// for the run's duration, over the whole file, no warm-up, one JSON report.
// A run with a descriptor names the file as the descriptor fio is handed
// (/proc/self/fd/3): fio opens that path in each of its jobs again, with
// O_DIRECT, and reaches the open file, never what its name holds by then.
std::vector<std::string> FioArguments(const std::filesystem::path& program, const SpeedRun& run);

// A file name as fio reads it: ':' separates names there, so it is escaped.
std::string FioFileName(const std::string& path);

// MB/s of the read or write side of fio's JSON report (all jobs as one
// group); nullopt when the report does not parse or tells an error.
std::optional<double> FioBandwidth(const std::string& report, bool write);

// An executable of this name in a folder of $PATH; empty when none.
std::filesystem::path FindOnPath(const std::string& name);

}  // namespace sealcore
