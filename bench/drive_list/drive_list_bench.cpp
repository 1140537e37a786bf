// The drive list as the page's first list gets it, whole process against
// whole process: `sealcore-demo list` (loads libSealcore.so as the plugin
// does and lists the drives once) on 1, 4 and 16 simulated drives, against
// `lsblk --json` (the host's disks) in the same run. The two take turns going
// first; per count: p50 and p95 of each, the ratio as the median [range] of
// the pairs' ratios, and how the time grows with the drives (linear: the
// same cost per added drive from 1 to 4 as from 4 to 16). A first row with no
// drive shows the process's own cost, under every count.
//
//   drive_list_bench [--pairs N] [--loaded]   (default 100 pairs per count)
//
// --loaded: the counts again beside 8 busy loops that the bench starts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_runs.h"

namespace fs = std::filesystem;

namespace {

constexpr int kCounts[] = {1, 4, 16};
constexpr int kBusyLoops = 8;

// A simulator root and a keys file of this run only (made-up bridge keys,
// which the simulated drives take from the same file).
class Scene {
  public:
    explicit Scene(const fs::path& folder) : folder_(folder) {
        const fs::path keys = folder / "keys.ini";
        std::mt19937_64 rng(std::random_device{}());
        auto hex = [&rng](int bytes) {
            std::string text;
            char two[3];
            for (int i = 0; i < bytes; ++i) {
                snprintf(two, sizeof two, "%02x", unsigned(rng() & 0xff));
                text += two;
            }
            return text;
        };
        std::ofstream(keys) << "[keys]\nBridgeTextKey=" << hex(8)
                            << "\nSecureChannelMask=" << hex(16) << "\n";
        fs::permissions(keys, fs::perms::owner_read | fs::perms::owner_write);
        fs::create_directory(folder / "drives");  // a scene without a drive yet
        env_ = {"DRIVESIM_ROOT=" + (folder / "drives").string(), "OUR_KEYS_FILE=" + keys.string()};
    }

    // Adds drives up to count; the second one is protected (and locked).
    void grow(int count) {
        const std::string tool = (programs() / "drivesim").string();
        for (; drives_ < count; ++drives_) {
            std::vector<std::string> argv{tool,
                                          "--root",
                                          (folder_ / "drives").string(),
                                          "create",
                                          "d" + std::to_string(drives_),
                                          "--serial",
                                          "KRE2024000000" + std::to_string(10 + drives_)};
            if (drives_ == 1) argv.insert(argv.end(), {"--password", "secret"});
            bench::mustRun(argv, {env_, "/dev/null"});
        }
    }

    const std::vector<std::string>& env() const { return env_; }
    const fs::path& folder() const { return folder_; }
    static fs::path programs() {
        return fs::read_symlink("/proc/self/exe").parent_path().parent_path();
    }

  private:
    fs::path folder_;
    std::vector<std::string> env_;
    int drives_ = 0;
};

struct Figures {
    std::vector<double> ours, peer, oursCpu, peerCpu;
};

// How many drives a listing names.
int listed(const fs::path& listing) {
    std::ifstream in(listing);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    int n = 0;
    for (size_t at = 0; (at = text.find("\"PhysicalNumber\"", at)) != std::string::npos; ++at) ++n;
    return n;
}

Figures measure(const Scene& scene, int count, int pairs) {
    const std::vector<std::string> ours{(Scene::programs() / "sealcore-demo").string(), "list"};
    const std::vector<std::string> peer{"lsblk", "--json"};
    const bench::RunOptions options{scene.env(), "/dev/null"};
    // The first runs pay for reading the programs from the disk; ours must
    // list every drive, or the time says nothing.
    const fs::path listing = scene.folder() / "listing.json";
    bench::mustRun(ours, {scene.env(), listing.string()});
    if (listed(listing) != count) {
        fprintf(stderr, "sealcore-demo list named %d drives, not %d\n", listed(listing), count);
        exit(1);
    }
    bench::mustRun(peer, options);
    Figures f;
    for (int i = 0; i < pairs; ++i) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool oursNow = (turn + i) % 2 == 0;
            const bench::ProcessRun r = bench::mustRun(oursNow ? ours : peer, options);
            (oursNow ? f.ours : f.peer).push_back(r.wallSeconds * 1000);
            (oursNow ? f.oursCpu : f.peerCpu).push_back(r.cpuSeconds * 1000);
        }
    }
    return f;
}

void runCounts(const fs::path& folder, int pairs, const std::string& load) {
    fs::create_directory(folder);
    Scene scene(folder);
    printf("\n%s\n", load.c_str());
    printf("  %-6s %-23s %-9s %-23s %-9s %s\n", "drives", "ours p50 / p95 ms", "CPU p50",
           "lsblk p50 / p95 ms", "CPU p50", "ours / lsblk, median [range]");
    auto row = [](const char* drives, const Figures& f) {
        char ours[40], peer[40];
        snprintf(ours, sizeof ours, "%.1f / %.1f", bench::quantile(f.ours, 0.5),
                 bench::quantile(f.ours, 0.95));
        snprintf(peer, sizeof peer, "%.1f / %.1f", bench::quantile(f.peer, 0.5),
                 bench::quantile(f.peer, 0.95));
        printf("  %-6s %-23s %-9.1f %-23s %-9.1f %s\n", drives, ours,
               bench::quantile(f.oursCpu, 0.5), peer, bench::quantile(f.peerCpu, 0.5),
               bench::cell(bench::pairRatios(f.ours, f.peer), 2).c_str());
        fflush(stdout);
    };
    // No drive: what the process costs before it lists anything (its start,
    // the library and the simulator loaded), the floor under every count.
    row("0", measure(scene, 0, pairs));
    std::vector<double> p50;
    for (const int count : kCounts) {
        scene.grow(count);
        const Figures f = measure(scene, count, pairs);
        row(std::to_string(count).c_str(), f);
        p50.push_back(bench::spreadOf(f.ours).median);
    }
    const double early = (p50[1] - p50[0]) / (kCounts[1] - kCounts[0]);
    const double late = (p50[2] - p50[1]) / (kCounts[2] - kCounts[1]);
    printf("  ms per added drive (ours, medians): 1 to 4: %.2f; 4 to 16: %.2f", early, late);
    if (early > 0) printf("; 4 to 16 over 1 to 4: %.2f (1.00 when linear)", late / early);
    printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    int pairs = 100;
    bool loaded = false;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--pairs") && i + 1 < argc) {
            pairs = std::max(1, atoi(argv[++i]));
        } else if (!strcmp(argv[i], "--loaded")) {
            loaded = true;
        } else {
            fprintf(stderr, "usage: drive_list_bench [--pairs N] [--loaded]\n");
            return 2;
        }
    }
    const fs::path folder = bench::makeTempFolder("", "drive-list-bench");
    printf(
        "drive_list_bench: `sealcore-demo list` (the device library loaded as the plugin "
        "loads it, the drives listed once)\nagainst `lsblk --json`, whole processes, %d "
        "interleaved pairs per count\n",
        pairs);
    runCounts(folder / "quiet", pairs, "no busy loops of ours (load " + bench::loadAverage() + ")");
    if (loaded) {
        bench::BusyLoops busy(kBusyLoops);
        runCounts(folder / "loaded", pairs, "beside " + std::to_string(kBusyLoops) + " busy loops");
    }
    fs::remove_all(folder);
    printf("\nload after: %s\n", bench::loadAverage().c_str());
    return 0;
}
