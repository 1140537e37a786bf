// Times a backup-shaped run of the directory synchronisation library (count
// pass + copy pass) against cp -a for a first copy and rsync -a for a rerun
// with nothing changed, on the same tree in the same process run; wall time
// and CPU time (user + system) of each side. The two sides take turns going
// first, and each ratio is the median of the ratios of the pairs, so that a
// shared machine's load falls on both alike; the load is printed beside them.
//
//   mirrorwell_bench [--small N] [--large K] [--large-mb M] [--reps R] [--dir D]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dirsync/mirrorwell.h"

namespace fs = std::filesystem;
extern char** environ;

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// CPU seconds (user + system) of this process or of its waited-for children.
double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

// CPU seconds of the last timed step.
double lastCpu = 0;

int runTool(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double timeTool(const std::vector<std::string>& argv) {
    ::sync();  // earlier steps' write-back is not this step's cost
    const double cpu0 = cpuSeconds(RUSAGE_CHILDREN);
    auto t0 = std::chrono::steady_clock::now();
    if (runTool(argv) != 0) {
        fprintf(stderr, "%s failed\n", argv[0].c_str());
        exit(1);
    }
    const double wall = seconds(t0);
    lastCpu = cpuSeconds(RUSAGE_CHILDREN) - cpu0;
    return wall;
}

double timeMirrorwell(const fs::path& src, const fs::path& dst, int* copied) {
    ::sync();
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    auto t0 = std::chrono::steady_clock::now();
    set_backupfile_status(0);
    int items = 0;
    uint64_t bytes = 0;
    int calls = 0;
    if (syncDirectories(1, &src, &dst, true, &items, &bytes, {}) != 0 ||
        syncDirectories(1, &src, &dst, false, &items, &bytes,
                        [&](int, int, int, int) { ++calls; }) != 0) {
        fprintf(stderr, "syncDirectories failed\n");
        exit(1);
    }
    *copied = items;
    const double wall = seconds(t0);
    lastCpu = cpuSeconds(RUSAGE_SELF) - cpu0;
    return wall;
}

void makeTree(const fs::path& root, int small, int large, int largeMb) {
    std::mt19937_64 rng(42);
    std::vector<char> buffer(size_t(largeMb) << 20);
    for (auto& c : buffer) c = static_cast<char>(rng());
    const int perFolder = 100;
    for (int i = 0; i < small; ++i) {
        fs::path folder = root / ("d" + std::to_string(i / perFolder / 10)) /
                          ("e" + std::to_string(i / perFolder));
        if (i % perFolder == 0) fs::create_directories(folder);
        size_t size = 200 + rng() % 8000;
        std::ofstream(folder / ("f" + std::to_string(i) + ".dat"), std::ios::binary)
            .write(buffer.data() + (rng() % (buffer.size() - size)), std::streamsize(size));
    }
    for (int i = 0; i < large; ++i)
        std::ofstream(root / ("large" + std::to_string(i) + ".bin"), std::ios::binary)
            .write(buffer.data(), std::streamsize(buffer.size()));
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Median of a[i] / b[i].
double pairedRatio(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(a[i] / b[i]);
    return median(r);
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
    int small = 10000, large = 3, largeMb = 64, reps = 3;
    fs::path base = fs::temp_directory_path();
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--small")
            small = atoi(argv[i + 1]);
        else if (a == "--large")
            large = atoi(argv[i + 1]);
        else if (a == "--large-mb")
            largeMb = atoi(argv[i + 1]);
        else if (a == "--reps")
            reps = atoi(argv[i + 1]);
        else if (a == "--dir")
            base = argv[i + 1];
    }
    std::string tmpl = (base / "mirrorwell-bench.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        perror("mkdtemp");
        return 1;
    }
    fs::path work = tmpl;
    fs::path src = work / "src";
    printf("tree: %d small files (200 B - 8 KiB), %d x %d MiB, under %s\n", small, large, largeMb,
           work.c_str());
    makeTree(src, small, large, largeMb);
    runTool({"cat", "/dev/null"});

    std::vector<double> cp, cpSync, mw, rs, mwRe, cpCpu, mwCpu, rsCpu, mwReCpu;
    int copied = 0;
    std::vector<std::string> loads{loadAverage()};
    for (int r = 0; r < reps; ++r) {
        fs::path cpDst = work / "cp", mwDst = work / "mw", rsDst = work / "rs";
        for (const auto& p : {cpDst, mwDst, rsDst}) fs::remove_all(p);
        fs::create_directories(mwDst);
        const bool mwFirst = r % 2 == 0;

        // First copy. Mirrorwell's copies are on the device when it returns;
        // cp's are in the page cache, so cp is timed both without and with a sync.
        auto firstMw = [&] {
            mw.push_back(timeMirrorwell(src, mwDst, &copied));
            mwCpu.push_back(lastCpu);
        };
        auto firstCp = [&] {
            fs::remove_all(cpDst);
            cp.push_back(timeTool({"cp", "-a", src.string(), cpDst.string()}));
            cpCpu.push_back(lastCpu);
            fs::remove_all(cpDst);
            ::sync();
            auto t0 = std::chrono::steady_clock::now();
            timeTool({"cp", "-a", src.string(), cpDst.string()});
            ::sync();
            cpSync.push_back(seconds(t0));
        };
        if (mwFirst) firstMw();
        firstCp();
        if (!mwFirst) firstMw();

        // Rerun with nothing changed.
        timeTool({"rsync", "-a", src.string() + "/", rsDst.string() + "/"});
        auto rerunRs = [&] {
            rs.push_back(timeTool({"rsync", "-a", src.string() + "/", rsDst.string() + "/"}));
            rsCpu.push_back(lastCpu);
        };
        auto rerunMw = [&] {
            int again = 0;
            mwRe.push_back(timeMirrorwell(src, mwDst, &again));
            mwReCpu.push_back(lastCpu);
            if (again != 0) fprintf(stderr, "rerun found %d items to copy\n", again);
        };
        if (mwFirst) rerunMw();
        rerunRs();
        if (!mwFirst) rerunMw();
    }
    loads.push_back(loadAverage());
    fs::remove_all(work);

    printf("items copied by the first run: %d; %d paired runs; load %s -> %s\n", copied, reps,
           loads.front().c_str(), loads.back().c_str());
    printf("first copy:  mirrorwell %.3f s   cp -a %.3f s   ratio %.2f\n", median(mw), median(cp),
           pairedRatio(mw, cp));
    printf("             cp -a + sync %.3f s   ratio %.2f\n", median(cpSync),
           pairedRatio(mw, cpSync));
    printf("  CPU:       mirrorwell %.3f s   cp -a %.3f s   ratio %.2f\n", median(mwCpu),
           median(cpCpu), pairedRatio(mwCpu, cpCpu));
    printf("rerun:       mirrorwell %.3f s   rsync -a %.3f s   ratio %.2f\n", median(mwRe),
           median(rs), pairedRatio(mwRe, rs));
    printf("  CPU:       mirrorwell %.3f s   rsync -a %.3f s   ratio %.2f\n", median(mwReCpu),
           median(rsCpu), pairedRatio(mwReCpu, rsCpu));
    return 0;
}
