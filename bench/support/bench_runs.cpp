/*
 * Shared helpers for the benches, covering statistics, table printing and child processes.
 * spreadOf and quantile work on sorted copies of the samples. pairRatios pairs two runs by index,
 * and printComparison feeds both through cell into printTable and printLine, adding ratio rows
 * against the first row. runProcess starts a program with startProcess (posix_spawnp with cleaned
 * signals and descriptors), samples its peak memory on a watcher thread and reaps it with wait4
 * for wall and CPU time; mustRun ends the bench on a nonzero exit. BusyLoops forks one spinning
 * child per allowed core and kills them all when destroyed.
 */
#include "bench_runs.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

// The process environment, which environmentWith copies into the child's.
extern char** environ;

namespace bench {

// The values are taken by copy, so sorting leaves the caller's vector alone. For {1, 3, 5, 9} the
// median is (3 + 5) / 2 = 4, with low 1 and high 9. An empty input gives a default Spread.
Spread spreadOf(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

// The index is floor(q * n), clamped to the last element. With n = 2000 and q = 0.99 that is index
// 1980, and q = 1 clamps to 1999. An empty input gives 0.
double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t at = size_t(q * double(values.size()));
    return values[std::min(values.size() - 1, at)];
}

// Values are paired by index up to the shorter vector. Pairs whose peer value is not positive are
// dropped, so the result may be shorter than either input.
std::vector<double> pairRatios(const std::vector<double>& ours, const std::vector<double>& peer) {
    std::vector<double> r;
    for (size_t i = 0; i < ours.size() && i < peer.size(); ++i) {
        if (peer[i] > 0) r.push_back(ours[i] / peer[i]);
    }
    return r;
}

// With decimals = 2 this gives something like "1.23 [1.10-1.40]".
std::string cell(const Spread& s, int decimals) {
    // "[-0.5 to 1.2]" rather than "[-0.5-1.2]" once a bound is negative.
    const char* to = s.low < 0 || s.high < 0 ? " to " : "-";
    char text[96];
    snprintf(text, sizeof text, "%.*f [%.*f%s%.*f]", decimals, s.median, decimals, s.low, to,
             decimals, s.high);
    return text;
}

std::string cell(const std::vector<double>& values, int decimals) {
    return cell(spreadOf(values), decimals);
}

namespace {

// A table line: the name, then the cells in columns of kColumn characters.
void printLine(const std::string& name, const std::vector<std::string>& cells) {
    constexpr size_t kColumn = 28;
    std::string line = "  " + name;
    for (size_t k = 0; k < cells.size(); ++k) {
        const size_t start = kColumn * (k + 1);
        // The line is padded to the column start, but always by at least one space. With a
        // 30-character name, the line "  " plus the name is 32 long, so it becomes 33 and the cell
        // follows one space later.
        line.resize(std::max(start, line.size() + 1), ' ');
        line += cells[k];
    }
    printf("%s\n", line.c_str());
}

}  // namespace

void printTable(const std::string& title, const std::vector<std::string>& headings,
                const std::vector<TextRow>& rows) {
    printf("\n%s\n", title.c_str());
    // The empty name makes the headings start at the same columns as the cells.
    printLine("", headings);
    for (const TextRow& r : rows) printLine(r.name, r.cells);
    fflush(stdout);
}

void printComparison(const std::string& title, const std::vector<Measure>& measures,
                     const std::vector<Row>& rows) {
    std::vector<std::string> headings;
    for (const Measure& m : measures) headings.push_back(m.title);
    std::vector<TextRow> lines;
    for (const Row& r : rows) {
        std::vector<std::string> cells;
        for (size_t m = 0; m < measures.size() && m < r.values.size(); ++m)
            cells.push_back(cell(r.values[m], measures[m].decimals));
        lines.push_back({r.name, cells});
    }
    // Each row after the first gets a ratio row against row 0, per measure, with two decimals.
    // Callers must therefore put their own program first.
    for (size_t k = 1; k < rows.size(); ++k) {
        std::vector<std::string> cells;
        for (size_t m = 0; m < measures.size() && m < rows[k].values.size(); ++m)
            cells.push_back(cell(pairRatios(rows[0].values[m], rows[k].values[m]), 2));
        lines.push_back({"ours / " + rows[k].name, cells});
    }
    printTable(title, headings, lines);
}

namespace {

double seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// Ours first, then the bench's own variables that the options do not name.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> all = extra;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // The name keeps its '=' so that "PATH=" does not match "PATHX=".
        const std::string name = entry.substr(0, entry.find('=') + 1);
        // An entry from the options wins over the bench's variable of the same name.
        const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& x) {
            return x.compare(0, name.size(), name) == 0;
        });
        if (!replaced) all.push_back(entry);
    }
    return all;
}

// VmHWM of a running process in MiB; 0 once it has ended.
double highWaterMiB(pid_t pid) {
    // VmHWM is given in kB, so "VmHWM: 204800 kB" becomes 200 MiB. A missing file or a missing
    // VmHWM line gives 0.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0;
}

// The pointers point into the strings' own buffers, so texts must outlive the result and stay
// unchanged. The trailing null ends the array as exec requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> p;
    for (std::string& t : texts) p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

}  // namespace

pid_t startProcess(const std::vector<std::string>& argv, const RunOptions& options) {
    // The arguments are copied because pointers needs writable strings.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environmentWith(options.env);
    std::vector<char*> argp = pointers(args), envp = pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Redirected files are created or truncated on each run, with mode 0644.
    const int flags = O_WRONLY | O_CREAT | O_TRUNC;
    if (!options.output.empty())
        posix_spawn_file_actions_addopen(&actions, 1, options.output.c_str(), flags, 0644);
    if (!options.errors.empty())
        posix_spawn_file_actions_addopen(&actions, 2, options.errors.c_str(), flags, 0644);
    // Nothing of the bench's but the standard streams and its environment:
    // no descriptor, signal mask or ignored signal.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // Every signal goes back to its default action and the mask is emptied; the flags below make
    // the attributes take effect.
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    // posix_spawnp searches PATH for the program, so a bare name such as "xorriso" works.
    const int started =
        posix_spawnp(&pid, argp[0], &actions, &attributes, argp.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return started == 0 ? pid : -1;
}

// The process gets SIGTERM and up to 500 polls 10 ms apart (5 s) to end, then SIGKILL and a
// blocking reap. A pid of -1 from a failed start does nothing.
void stopProcess(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

ProcessRun runProcess(const std::vector<std::string>& argv, const RunOptions& options) {
    ProcessRun run;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = startProcess(argv, options);
    if (pid < 0) return run;
    // posix_spawn returns once the child has exec'd: what the watcher reads is
    // the program's own.
    std::atomic<bool> ended{false};
    std::thread watcher;
    if (options.watchMemory) {
        watcher = std::thread([&] {
            while (!ended) {
                // VmHWM is the kernel's own high-water mark, so a peak between 1 ms samples still
                // shows in the next sample taken before the exit.
                run.peakRssMiB = std::max(run.peakRssMiB, highWaterMiB(pid));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    int status = 0;
    rusage usage{};
    int waited;
    // The wait is retried on EINTR. wait4 reaps the child and returns its own resource usage.
    while ((waited = wait4(pid, &status, 0, &usage)) < 0 && errno == EINTR) {
    }
    // The watcher is stopped and joined before peakRssMiB is read, and before the reaped pid could
    // be reused.
    ended = true;
    if (watcher.joinable()) watcher.join();
    if (waited < 0) return run;
    // Wall time runs from just before the spawn to just after the reap.
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    // A death by signal reports 128 plus the signal number, so SIGKILL (9) gives 137.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// On any nonzero exit this prints the command line and ends the whole bench with status 1.
ProcessRun mustRun(const std::vector<std::string>& argv, const RunOptions& options) {
    const ProcessRun run = runProcess(argv, options);
    if (run.exitCode != 0) {
        std::string line;
        for (const std::string& a : argv) line += " " + a;
        fprintf(stderr, "failed (exit %d):%s\n", run.exitCode, line.c_str());
        exit(1);
    }
    return run;
}

// The result keeps the first nonzero exit code, adds the times and keeps the larger peak.
ProcessRun operator+(const ProcessRun& a, const ProcessRun& b) {
    ProcessRun sum;
    sum.exitCode = a.exitCode != 0 ? a.exitCode : b.exitCode;
    sum.wallSeconds = a.wallSeconds + b.wallSeconds;
    sum.cpuSeconds = a.cpuSeconds + b.cpuSeconds;
    sum.peakRssMiB = std::max(a.peakRssMiB, b.peakRssMiB);
    return sum;
}

BusyLoops::BusyLoops() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        perror("sched_getaffinity");
        exit(1);
    }
    // The parent's pid is taken before the fork. A child whose parent died before prctl took
    // effect sees a different getppid and exits.
    const pid_t parent = getpid();
    for (int core = 0; core < CPU_SETSIZE; ++core) {
        if (!CPU_ISSET(core, &allowed)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        const pid_t pid = fork();
        if (pid == 0) {
            // Only system calls here: the bench may have threads. The loop
            // dies with the bench, also when the bench is killed.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The child also exits if it cannot pin itself to its core.
            if (getppid() != parent || sched_setaffinity(0, sizeof one, &one) != 0) _exit(0);
            // volatile keeps the compiler from removing the endless loop.
            for (volatile unsigned long n = 0;; n = n + 1) {
            }
        }
        // A failed fork (-1) is skipped, which keeps pids_ and cores_ parallel.
        if (pid > 0) {
            pids_.push_back(pid);
            cores_.push_back(core);
        }
    }
}

// All loops are killed first, then each is reaped.
BusyLoops::~BusyLoops() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
}

// Runs of consecutive cores are merged, so cores 0, 1, 2, 3 and 6 give "0-3,6".
std::string BusyLoops::description() const {
    // The cores as ranges: "0-3,6".
    std::string list;
    for (size_t i = 0; i < cores_.size();) {
        size_t j = i;
        while (j + 1 < cores_.size() && cores_[j + 1] == cores_[j] + 1) ++j;
        if (!list.empty()) list += ",";
        list += std::to_string(cores_[i]);
        if (j > i) list += "-" + std::to_string(cores_[j]);
        i = j + 1;
    }
    return "beside " + std::to_string(pids_.size()) + " busy loops pinned to cores " + list;
}

// The first three fields of /proc/loadavg, the 1, 5 and 15 minute averages.
std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + ", " + five + ", " + fifteen;
}

// An empty parent means the system temp directory. The bench ends on failure, and otherwise the
// created folder's path is returned.
std::string makeTempFolder(const std::string& parent, const std::string& prefix) {
    const std::filesystem::path base =
        parent.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(parent);
    std::string pattern = (base / (prefix + ".XXXXXX")).string();
    if (!mkdtemp(pattern.data())) {
        perror(pattern.c_str());
        exit(1);
    }
    return pattern;
}

}  // namespace bench
