// Quick-scan throughput (test files written, then read back and compared)
// against fio doing the same work on the same file system in the same run:
// 1 MiB unbuffered transfers, 4 in flight (libaio, iodepth 4, as the scan's 4
// chunks in flight), a write job that writes an offset-stamped pattern and a
// read job that checks it (--verify=pattern), on buffers of the same kind as
// the scan's. fio's own bandwidth figures are used, so its start-up does not
// count against it. The pairs run twice:
// - huge pages for both: the scan's buffers ask for them (MADV_HUGEPAGE), and
//   fio's come from malloc with glibc's tunable that asks the same, aligned to
//   a huge page (--iomem_align=2M). The huge pages each side got are printed.
// - transparent huge pages off for the bench and fio (PR_SET_THP_DISABLE,
//   which children inherit): small pages for both.
// Times are ours / fio's (below 1: the scan is faster); medians [range].
//
//   surface_scan_bench [--mb N] [--reps R] [--dir D]   (defaults: 1024 MiB, 7 pairs, a temp folder)
//   surface_scan_bench --scan-only ...   the scan's passes alone, huge pages off, for a profiler
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_runs.h"
#include "device/scan/scan_task.h"
#include "device/speedtest/fio_adapter.h"
#include "platform/process.h"
#include "platform/unbuffered_file.h"

namespace fs = std::filesystem;

namespace {

// The most anonymous huge-page memory (MiB) that this process, or any process
// it started, held while the watch ran; read every 20 ms from a thread.
class HugePageWatch {
  public:
    HugePageWatch() : thread_([this] { watch(); }) {}
    ~HugePageWatch() { stop(); }
    double stop() {
        ended_ = true;
        if (thread_.joinable()) thread_.join();
        return most_;
    }

  private:
    static double hugeMiB(const std::string& pid) {
        std::ifstream in("/proc/" + pid + "/smaps_rollup");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("AnonHugePages:", 0) == 0) return std::atof(line.c_str() + 14) / 1024;
        }
        return 0;
    }
    // This process and its descendants.
    static std::vector<std::string> family() {
        std::vector<std::string> all{std::to_string(getpid())};
        for (size_t i = 0; i < all.size(); ++i) {
            std::error_code ec;
            for (const auto& task : fs::directory_iterator("/proc/" + all[i] + "/task", ec)) {
                std::ifstream children(task.path() / "children");
                std::string child;
                while (children >> child) all.push_back(child);
            }
        }
        return all;
    }
    void watch() {
        while (!ended_) {
            for (const std::string& pid : family()) most_ = std::max(most_, hugeMiB(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::atomic<bool> ended_{false};
    double most_ = 0;
    std::thread thread_;
};

struct Passes {
    double write = 0, read = 0;
    double total() const { return write + read; }
};

// Seconds of the scan's write and verify passes over mb MiB.
Passes timeScan(const fs::path& dir, uint64_t mb) {
    sealcore::ScanTask task;
    task.SetSleeper([](std::chrono::milliseconds) {});
    task.SetSpaceProbe([mb](const platform::Folder& root) {
        auto s = platform::fileSystemSpace(root);
        if (s) s.value.availableBytes = std::min<uint64_t>(s.value.availableBytes, mb << 20);
        return s;
    });
    task.Setup(0, dir.string(), nullptr, nullptr);
    uint64_t bad = 0;
    const auto t0 = std::chrono::steady_clock::now();
    bool ok = task.WriteScanFiles().ok();
    const auto t1 = std::chrono::steady_clock::now();
    ok = ok && task.VerifyScanFiles(&bad);
    const auto t2 = std::chrono::steady_clock::now();
    const Passes p{std::chrono::duration<double>(t1 - t0).count(),
                   std::chrono::duration<double>(t2 - t1).count()};
    task.DeleteScanFiles();
    if (!ok || bad != 0) {
        fprintf(stderr, "scan failed (bad words %llu)\n", static_cast<unsigned long long>(bad));
        exit(1);
    }
    return p;
}

// Seconds fio reports for writing, then reading and checking, mb MiB.
Passes timeFio(const fs::path& fio, const fs::path& dir, uint64_t mb, bool hugePages) {
    const fs::path file = dir / "fio.bench";
    Passes p;
    platform::process::StartOptions options;
    // glibc then asks for huge pages for what it maps for malloc, as the scan
    // asks for its buffers.
    if (hugePages) options.env = {"GLIBC_TUNABLES=glibc.malloc.hugetlb=1"};
    for (const bool write : {true, false}) {
        std::vector<std::string> argv{fio.string(),
                                      "--name=bench",
                                      "--filename=" + sealcore::FioFileName(file.string()),
                                      "--size=" + std::to_string(mb) + "M",
                                      write ? "--rw=write" : "--rw=read",
                                      "--bs=1M",
                                      "--direct=1",
                                      "--ioengine=libaio",
                                      "--iodepth=4",
                                      "--iomem=malloc",
                                      "--iomem_align=2M",
                                      "--verify=pattern",
                                      "--verify_pattern=%o",
                                      "--output-format=json"};
        // The scan's verify pass is the read job; its files are flushed when closed.
        if (write) argv.insert(argv.end(), {"--do_verify=0", "--end_fsync=1"});
        const auto r = platform::process::capture(argv, std::chrono::minutes(10), options, false);
        const auto mbps = r.exitCode == 0 ? sealcore::FioBandwidth(r.output, write) : std::nullopt;
        if (!mbps || *mbps <= 0) {
            fprintf(stderr, "fio %s failed\n%s\n", write ? "write" : "read", r.output.c_str());
            exit(1);
        }
        (write ? p.write : p.read) = double(mb << 20) / (*mbps * 1e6);
    }
    fs::remove(file);
    return p;
}

void runPairs(const fs::path& fio, const fs::path& dir, uint64_t mb, int reps, bool hugePages,
              const char* title);

}  // namespace

int main(int argc, char** argv) {
    uint64_t mb = 1024;
    int reps = 7;
    fs::path dir;
    bool scanOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--scan-only")) scanOnly = true;
        if (i + 1 == argc) break;
        if (!std::strcmp(argv[i], "--mb"))
            mb = std::strtoull(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--reps"))
            reps = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--dir"))
            dir = argv[++i];
    }
    const fs::path fio = sealcore::FindOnPath("fio");
    if (fio.empty() && !scanOnly) {
        fprintf(stderr, "fio is not installed\n");
        return 1;
    }
    bool ownDir = dir.empty();
    if (ownDir) {
        std::string t = (fs::temp_directory_path() / "scan-bench.XXXXXX").string();
        if (!mkdtemp(t.data())) return 1;
        dir = t;
    }

    printf("%llu MiB written and read back in %s\n", static_cast<unsigned long long>(mb),
           dir.c_str());
    if (scanOnly) {
        if (prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) return 1;
        for (int r = 0; r < reps; ++r) {
            const Passes s = timeScan(dir, mb);
            printf("  scan write %.2f s verify %.2f s\n", s.write, s.read);
        }
        if (ownDir) fs::remove_all(dir);
        return 0;
    }
    printf("load: %s\n", bench::loadAverage().c_str());
    runPairs(fio, dir, mb, reps, true, "huge pages for both");
    if (prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) {
        perror("PR_SET_THP_DISABLE");
        return 1;
    }
    runPairs(fio, dir, mb, reps, false, "transparent huge pages off for both");
    if (ownDir) fs::remove_all(dir);
    printf("\nload after: %s\n", bench::loadAverage().c_str());
    return 0;
}

namespace {

// Pairs run back to back: the device's speed drifts, so each pair gives
// a ratio of its own and the median of those is the figure.
void runPairs(const fs::path& fio, const fs::path& dir, uint64_t mb, int reps, bool hugePages,
              const char* title) {
    std::vector<double> scanWrite, scanRead, scanTotal, fioWrite, fioRead, fioTotal;
    double scanHuge = 0, fioHuge = 0;
    for (int r = 0; r < reps; ++r) {
        Passes s, f;
        // Alternate the order so neither side always finds a warm device.
        for (int turn = 0; turn < 2; ++turn) {
            HugePageWatch watch;
            if ((turn + r) % 2 == 0) {
                s = timeScan(dir, mb);
                scanHuge = std::max(scanHuge, watch.stop());
            } else {
                f = timeFio(fio, dir, mb, hugePages);
                fioHuge = std::max(fioHuge, watch.stop());
            }
        }
        scanWrite.push_back(s.write);
        scanRead.push_back(s.read);
        scanTotal.push_back(s.total());
        fioWrite.push_back(f.write);
        fioRead.push_back(f.read);
        fioTotal.push_back(f.total());
    }
    char heading[200];
    snprintf(heading, sizeof heading,
             "%s, %d pairs, seconds\n  huge-page memory seen: scan %.0f MiB, fio %.0f MiB; "
             "write + verify of %.0f MB: scan %.1f MB/s, fio %.1f MB/s",
             title, reps, scanHuge, fioHuge, double(2 * (mb << 20)) / 1e6,
             double(2 * (mb << 20)) / bench::spreadOf(scanTotal).median / 1e6,
             double(2 * (mb << 20)) / bench::spreadOf(fioTotal).median / 1e6);
    bench::printComparison(
        heading, {{"write", 2}, {"verify (read + compare)", 2}, {"total", 2}},
        {{"quick scan", {scanWrite, scanRead, scanTotal}}, {"fio", {fioWrite, fioRead, fioTotal}}});
}

}  // namespace
