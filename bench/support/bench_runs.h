// What the benchmarks share: whole processes timed with their own CPU time and
// peak memory (wait4), busy loops for the loaded variants, and the medians,
// ranges and paired ratios they print. POSIX and the standard library only, so
// a benchmark does not depend on how our libraries are cut.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

// Median and range of repeated measurements (zeros when there are none).
struct Spread {
    double median = 0;
    double low = 0;
    double high = 0;
};
Spread spreadOf(std::vector<double> values);

// The value below which a share q (0..1) of the values lie.
double quantile(std::vector<double> values, double q);

// ours[i] / peer[i]: the ratios of interleaved pairs, each taken under the
// same load, of which the median is the figure a benchmark prints.
std::vector<double> pairRatios(const std::vector<double>& ours, const std::vector<double>& peer);

// "1.234 [1.100-1.300]": median [lowest-highest]; "-0.100 [-0.200 to 0.300]"
// when a bound is negative.
std::string cell(const Spread& s, int decimals);
std::string cell(const std::vector<double>& values, int decimals);

// A table of cells under headings, in columns: the title, the headings, then
// a line per row, its name first.
struct TextRow {
    std::string name;
    std::vector<std::string> cells;
};
void printTable(const std::string& title, const std::vector<std::string>& headings,
                const std::vector<TextRow>& rows);

// A table: a row per side, each cell the median [range] of one measure over
// its runs; then, for each side after the first, the paired ratios of the
// first side (ours) to it.
struct Measure {
    std::string title;
    int decimals;
};
struct Row {
    std::string name;
    std::vector<std::vector<double>> values;  // per measure, per run
};
void printComparison(const std::string& title, const std::vector<Measure>& measures,
                     const std::vector<Row>& rows);

struct ProcessRun {
    int exitCode = -1;  // 128 + signal number when a signal ended it; -1: not started
    double wallSeconds = 0;
    double cpuSeconds = 0;  // user + system, with the children it waited for
    double peakRssMiB = 0;  // its own high-water mark (VmHWM); 0 unless watched
};

struct RunOptions {
    RunOptions() = default;
    RunOptions(std::vector<std::string> e, std::string out = "/dev/null", std::string err = {})
        : env(std::move(e)), output(std::move(out)), errors(std::move(err)) {}

    std::vector<std::string> env;      // NAME=value, over the bench's own environment
    std::string output = "/dev/null";  // its standard output; empty: the bench's
    std::string errors;                // its standard error; empty: the bench's
    // Reads the process's peak resident set while it runs (every millisecond,
    // from a thread of the bench). wait4's figure is no use: a spawned child's
    // starts at the peak of the process that spawned it.
    bool watchMemory = false;
};

// Starts argv (searched on PATH without a '/') and waits for its end.
ProcessRun runProcess(const std::vector<std::string>& argv, const RunOptions& options = {});

// Starts argv and returns at once: its process id, or -1.
pid_t startProcess(const std::vector<std::string>& argv, const RunOptions& options = {});

// Asks a started process to end (SIGTERM), kills it after 5 s, and waits for it.
void stopProcess(pid_t pid);

// runProcess, and the bench ends with a message when the program fails.
ProcessRun mustRun(const std::vector<std::string>& argv, const RunOptions& options = {});

// The sum of two runs that make one step (cp -a, then sync).
ProcessRun operator+(const ProcessRun& a, const ProcessRun& b);

// One process spinning on each core the bench may run on (its CPU
// affinity), pinned there, for the life of the object: every core the
// measured programs can get is shared with a loop, as on a busy machine.
class BusyLoops {
  public:
    BusyLoops();
    ~BusyLoops();
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

    // "beside 4 busy loops pinned to cores 0-3"
    std::string description() const;

  private:
    std::vector<pid_t> pids_;
    std::vector<int> cores_;
};

// The load averages over 1, 5 and 15 minutes, as uptime prints them.
std::string loadAverage();

// A new folder under parent (the system's temporary folder when empty).
std::string makeTempFolder(const std::string& parent, const std::string& prefix);

}  // namespace bench
