// Quick-scan throughput (test file written, then read back and compared) as a
// share of what fio moves with sequential 1 MiB unbuffered writes and reads of
// the same size in the same folder, in the same run. fio runs one transfer at
// a time; the scan keeps a few of its 1 MiB transfers in flight. fio's own
// bandwidth figures are used, so its start-up time does not count against it. The pairs run twice:
// as the system gives memory, then with transparent huge pages off for this process and fio
// (PR_SET_THP_DISABLE, which children inherit).
//
//   surface_scan_bench [--mb N] [--reps R] [--dir D]   (defaults: 1024 MiB, 5 pairs, a temp folder)
//   surface_scan_bench --scan-only ...   the scan's passes alone, huge pages off, for a profiler
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fio_adapter.h"
#include "platform/process.h"
#include "platform/unbuffered_file.h"
#include "scan_task.h"

namespace fs = std::filesystem;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Passes {
    double write = 0, read = 0;
    double total() const { return write + read; }
};

// Seconds of the scan's write and verify passes over mb MiB.
Passes timeScan(const fs::path& dir, uint64_t mb) {
    ScanTask task;
    task.SetSleeper([](std::chrono::milliseconds) {});
    task.SetSpaceProbe([mb](const std::string& root) {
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

// Seconds fio reports for writing, then reading, mb MiB.
Passes timeFio(const fs::path& fio, const fs::path& dir, uint64_t mb) {
    const fs::path file = dir / "fio.bench";
    Passes p;
    for (const char* rw : {"write", "read"}) {
        const auto r = platform::process::capture(
            {fio.string(), "--name=bench", "--filename=" + FioFileName(file.string()),
             "--size=" + std::to_string(mb) + "M", std::string("--rw=") + rw, "--bs=1M",
             "--direct=1", "--ioengine=psync", "--iodepth=1", "--end_fsync=1",
             "--output-format=json"},
            std::chrono::minutes(10), {}, false);
        const auto mbps =
            r.exitCode == 0 ? FioBandwidth(r.output, std::strcmp(rw, "write") == 0) : std::nullopt;
        if (!mbps || *mbps <= 0) {
            fprintf(stderr, "fio %s failed\n%s\n", rw, r.output.c_str());
            exit(1);
        }
        (std::strcmp(rw, "write") == 0 ? p.write : p.read) = double(mb << 20) / (*mbps * 1e6);
    }
    fs::remove(file);
    return p;
}

void runPairs(const fs::path& fio, const fs::path& dir, uint64_t mb, int reps, const char* title);

}  // namespace

int main(int argc, char** argv) {
    uint64_t mb = 1024;
    int reps = 5;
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
    const fs::path fio = FindOnPath("fio");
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
    runPairs(fio, dir, mb, reps, "huge pages as the system gives them");
    if (prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) {
        perror("PR_SET_THP_DISABLE");
        return 1;
    }
    runPairs(fio, dir, mb, reps, "transparent huge pages off");
    if (ownDir) fs::remove_all(dir);
    return 0;
}

namespace {

// Pairs run back to back: the device's speed drifts, so each pair gives
// a ratio of its own and the median of those is the figure.
void runPairs(const fs::path& fio, const fs::path& dir, uint64_t mb, int reps, const char* title) {
    std::vector<double> scan, peer, ratios;
    const double bytes = double(2 * (mb << 20));
    printf("%s\n", title);
    for (int r = 0; r < reps; ++r) {
        Passes s, f;
        // Alternate the order so neither side always finds a warm device.
        if (r % 2 == 0) {
            s = timeScan(dir, mb);
            f = timeFio(fio, dir, mb);
        } else {
            f = timeFio(fio, dir, mb);
            s = timeScan(dir, mb);
        }
        scan.push_back(s.total());
        peer.push_back(f.total());
        ratios.push_back(f.total() / s.total());
        printf("  pair %d: scan write %.2f s verify %.2f s | fio write %.2f s read %.2f s | %.2f\n",
               r + 1, s.write, s.read, f.write, f.read, ratios.back());
    }
    printf("  quick scan (write + verify)   %8.1f MB/s  (median %.2f s)\n",
           bytes / median(scan) / 1e6, median(scan));
    printf("  fio seq write + seq read      %8.1f MB/s  (median %.2f s)\n",
           bytes / median(peer) / 1e6, median(peer));
    printf("  ratio scan / fio, median of %d pairs: %.2f\n", reps, median(ratios));
}

}  // namespace
