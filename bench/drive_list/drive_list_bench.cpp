// The drive list as the page's first list gets it, whole process against
// whole process: `sealcore-demo list` (loads libSealcore.so as the plugin
// does and lists the drives once).
//
// - With no drive against `lsblk --json` (the host's disks): lsblk never
//   sees a simulated drive, so only the process with nothing to list is
//   like it.
// - What each added drive costs: the first (the process on 1 simulated drive
//   less the process on none), then each of the drives from 1 to 4 and from
//   4 to 16, the difference over the drives added. Beside it drive_list_split
//   lists the same drives with every call into the simulator timed (see
//   there), which splits that cost into the simulator's part (inside its
//   backends), the library's part (the rest of the list call) and the rest
//   of the process (start and exit).
//
// Each pair is a block of runs of each side, run by run in turns; a pair's
// figure is its block's median. The blocks of the drive counts take turns
// going first. Printed: median [lowest-highest] over the pairs; ratios and
// per-drive costs are taken pair by pair, then their median [range].
//
//   drive_list_bench [--pairs N] [--runs N] [--loaded]   (default 7 pairs of 15 runs)
//
// --loaded: all again beside a busy loop pinned to each core the bench may use.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/support/bench_runs.h"

namespace fs = std::filesystem;

namespace {

constexpr int kCounts[] = {0, 1, 4, 16};
constexpr size_t kScenes = std::size(kCounts);

fs::path programs() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// A keys file of this run only: made-up bridge keys, which the simulated
// drives take from the same file.
std::string makeKeys(const fs::path& folder) {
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
    std::ofstream(keys) << "[keys]\nBridgeTextKey=" << hex(8) << "\nSecureChannelMask=" << hex(16)
                        << "\n";
    fs::permissions(keys, fs::perms::owner_read | fs::perms::owner_write);
    return "OUR_KEYS_FILE=" + keys.string();
}

// A simulator root with count drives; the second one is protected (and locked).
struct Scene {
    Scene(const fs::path& folder, int count, const std::string& keys) : count(count) {
        const fs::path root = folder / ("drives" + std::to_string(count));
        fs::create_directories(root);
        env = {"DRIVESIM_ROOT=" + root.string(), keys};
        for (int d = 0; d < count; ++d) {
            std::vector<std::string> argv{(programs() / "drivesim").string(),
                                          "--root",
                                          root.string(),
                                          "create",
                                          "d" + std::to_string(d),
                                          "--serial",
                                          "KRE2024000000" + std::to_string(10 + d)};
            if (d == 1) argv.insert(argv.end(), {"--password", "secret"});
            bench::mustRun(argv, {env, "/dev/null"});
        }
    }
    int count;
    std::vector<std::string> env;
};

// How many drives a listing names.
int listed(const fs::path& listing) {
    std::ifstream in(listing);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    int n = 0;
    for (size_t at = 0; (at = text.find("\"PhysicalNumber\"", at)) != std::string::npos; ++at) ++n;
    return n;
}

double median(const std::vector<double>& values) {
    return bench::spreadOf(values).median;
}

class Bench {
  public:
    Bench(const fs::path& folder, int pairs, int runs)
        : folder_(folder), pairs_(pairs), runs_(runs) {
        fs::create_directories(folder);
        const std::string keys = makeKeys(folder);
        for (const int count : kCounts) scenes_.emplace_back(folder, count, keys);
        // The first runs pay for reading the programs from the disk; each
        // program must list every drive, or the time says nothing.
        for (const Scene& scene : scenes_) {
            const fs::path listing = folder / "listing.txt";
            bench::mustRun(demo_, {scene.env, listing.string()});
            check("sealcore-demo list", listing, scene.count);
            bench::mustRun(split(), {scene.env, listing.string()});
            check("drive_list_split", listing, scene.count);
        }
        bench::mustRun(lsblk_);
    }

    void run(const std::string& load) {
        printf("\n%s\n", load.c_str());
        noDrive();
        perDrive();
    }

  private:
    static void check(const char* program, const fs::path& listing, int count) {
        if (listed(listing) == count) return;
        fprintf(stderr, "%s named %d drives, not %d\n", program, listed(listing), count);
        exit(1);
    }

    std::vector<std::string> split() const {
        return {(programs() / "bench" / "drive_list_split").string(),
                (folder_ / "figures.txt").string()};
    }

    void noDrive() {
        const bench::RunOptions options{scenes_[0].env, "/dev/null"};
        std::vector<double> ours, oursCpu, peer, peerCpu;
        for (int p = 0; p < pairs_; ++p) {
            std::vector<double> wall[2], cpu[2];
            for (int i = 0; i < 2 * runs_; ++i) {
                const int side = (i + p) % 2;
                const bench::ProcessRun r = bench::mustRun(side == 0 ? demo_ : lsblk_, options);
                wall[side].push_back(r.wallSeconds * 1000);
                cpu[side].push_back(r.cpuSeconds * 1000);
            }
            ours.push_back(median(wall[0]));
            oursCpu.push_back(median(cpu[0]));
            peer.push_back(median(wall[1]));
            peerCpu.push_back(median(cpu[1]));
        }
        bench::printComparison(
            "no drive, against lsblk --json; " + std::to_string(pairs_) + " pairs of " +
                std::to_string(runs_) + " runs each",
            {{"wall ms", 2}, {"CPU ms (user + sys)", 2}},
            {{"sealcore-demo list", {ours, oursCpu}}, {"lsblk --json", {peer, peerCpu}}});
    }

    // A pair's medians on one scene.
    struct Medians {
        double demo = 0;     // sealcore-demo, whole process
        double split = 0;    // drive_list_split, whole process
        double list = 0;     // its list call
        double inside = 0;   // of which in the simulator
        double library = 0;  // the list call less the simulator
        double outside = 0;  // the process less the list call
        double calls = 0;    // calls into the simulator
    };

    Medians block(const Scene& scene, int pair) {
        const bench::RunOptions options{scene.env, "/dev/null"};
        const fs::path figures = folder_ / "figures.txt";
        std::vector<double> demo, split, list, inside, library, outside, calls;
        for (int i = 0; i < 2 * runs_; ++i) {
            if ((i + pair) % 2 == 0) {
                demo.push_back(bench::mustRun(demo_, options).wallSeconds * 1000);
                continue;
            }
            const double wall = bench::mustRun(this->split(), options).wallSeconds * 1000;
            double listMs = 0, simulatorMs = 0;
            long long n = 0;
            FILE* in = fopen(figures.c_str(), "r");
            const bool read = in && fscanf(in, "list_ms %lf simulator_ms %lf simulator_calls %lld",
                                           &listMs, &simulatorMs, &n) == 3;
            if (in) fclose(in);
            if (!read) {
                fprintf(stderr, "drive_list_split wrote no figures to %s\n", figures.c_str());
                exit(1);
            }
            split.push_back(wall);
            list.push_back(listMs);
            inside.push_back(simulatorMs);
            library.push_back(listMs - simulatorMs);
            outside.push_back(wall - listMs);
            calls.push_back(double(n));
        }
        return {median(demo),    median(split),   median(list), median(inside),
                median(library), median(outside), median(calls)};
    }

    void perDrive() {
        // Per pair, per scene.
        const std::vector<Medians> scenes(kScenes);
        std::vector<std::vector<Medians>> taken(size_t(pairs_), scenes);
        for (int p = 0; p < pairs_; ++p) {
            for (size_t k = 0; k < kScenes; ++k) {
                const size_t s = (k + size_t(p)) % kScenes;
                taken[size_t(p)][s] = block(scenes_[s], p);
            }
        }
        struct Line {
            const char* name;
            double Medians::*field;
            int decimals;  // of a count's figure
            int perDriveDecimals;
        };
        const Line lines[] = {
            {"sealcore-demo list", &Medians::demo, 2, 3},
            {"drive_list_split", &Medians::split, 2, 3},
            {"  in the simulator", &Medians::inside, 2, 3},
            {"  in the library", &Medians::library, 2, 3},
            {"  start and exit", &Medians::outside, 2, 3},
            {"  simulator calls", &Medians::calls, 0, 1},
        };
        const std::string blocks =
            std::to_string(pairs_) + " pairs of " + std::to_string(runs_) + " runs each";

        std::vector<std::string> headings;
        for (const int count : kCounts)
            headings.push_back(std::to_string(count) + (count == 1 ? " drive" : " drives"));
        std::vector<bench::TextRow> rows;
        for (const Line& line : lines) {
            bench::TextRow row{line.name, {}};
            for (size_t s = 0; s < kScenes; ++s) {
                std::vector<double> values;
                for (const auto& pair : taken) values.push_back(pair[s].*line.field);
                row.cells.push_back(bench::cell(values, line.decimals));
            }
            rows.push_back(row);
        }
        bench::printTable("the process on each count, ms; " + blocks, headings, rows);

        // The first drive brings what any drive needs once per list; the
        // later steps show what one more drive adds.
        headings.clear();
        for (size_t s = 1; s < kScenes; ++s) {
            headings.push_back(s == 1 ? "the first (0 to 1)"
                                      : "each of " + std::to_string(kCounts[s - 1]) + " to " +
                                            std::to_string(kCounts[s]));
        }
        rows.clear();
        for (const Line& line : lines) {
            bench::TextRow row{line.name, {}};
            for (size_t s = 1; s < kScenes; ++s) {
                std::vector<double> values;
                for (const auto& pair : taken) {
                    values.push_back((pair[s].*line.field - pair[s - 1].*line.field) /
                                     (kCounts[s] - kCounts[s - 1]));
                }
                row.cells.push_back(bench::cell(values, line.perDriveDecimals));
            }
            rows.push_back(row);
        }
        bench::printTable("each added drive, ms; " + blocks, headings, rows);
    }

    fs::path folder_;
    int pairs_, runs_;
    std::vector<Scene> scenes_;
    const std::vector<std::string> demo_{(programs() / "sealcore-demo").string(), "list"};
    const std::vector<std::string> lsblk_{"lsblk", "--json"};
};

}  // namespace

int main(int argc, char** argv) {
    int pairs = 7, runs = 15;
    bool loaded = false;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--pairs") && i + 1 < argc) {
            pairs = std::max(1, atoi(argv[++i]));
        } else if (!strcmp(argv[i], "--runs") && i + 1 < argc) {
            runs = std::max(1, atoi(argv[++i]));
        } else if (!strcmp(argv[i], "--loaded")) {
            loaded = true;
        } else {
            fprintf(stderr, "usage: drive_list_bench [--pairs N] [--runs N] [--loaded]\n");
            return 2;
        }
    }
    const fs::path folder = bench::makeTempFolder("", "drive-list-bench");
    printf(
        "drive_list_bench: `sealcore-demo list` (the device library loaded as the plugin "
        "loads it, the drives listed once),\nwhole processes; median [lowest-highest] over "
        "the pairs\n");
    {
        Bench b(folder / "scenes", pairs, runs);
        b.run("no busy loops of ours (load " + bench::loadAverage() + ")");
        if (loaded) {
            bench::BusyLoops busy;
            b.run(busy.description());
        }
    }
    fs::remove_all(folder);
    printf("\nload after: %s\n", bench::loadAverage().c_str());
    return 0;
}
