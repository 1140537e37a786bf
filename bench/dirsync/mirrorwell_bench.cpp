// The backup against its peers, whole process against whole process: our
// backup (mirrorwell_backup: count pass + copy pass through libMirrorwell.so,
// flushing each file before its rename) against `rsync -a --fsync` (the same
// promise: each file flushed, then renamed into place), `rsync -a` (temporary
// name + rename, no flush) and `cp -a && sync` (the same durability, at the
// end) for a first copy, and against the two rsyncs for a rerun with nothing
// changed and with 1% of the files changed. Wall time and CPU time (user +
// system of the process and its children, from wait4) of each; the sides take
// turns going first, and each ratio is the median of the ratios of the pairs,
// so a shared machine's load falls on all alike. Medians are printed with
// their range.
//
//   mirrorwell_bench [--pairs N] [--small N] [--large K] [--large-mb M] [--dir D]
//                    [--long] [--rerun-files N] [--loaded] [--against FOLDER]
//
// Default: 10,000 small files + 3 x 64 MiB, 7 pairs, the reruns on the same
// tree. --long: the reruns on a tree of 100,000 files (--rerun-files). --loaded:
// every case again beside a busy loop pinned to each core the bench may use.
// --against: another build of ours (the folder of its mirrorwell_backup, as
// a build's out/bench), one more side in every case: a change's before and
// after in the same pairs.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/support/bench_runs.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFilesPerFolder = 100;

struct Options {
    int pairs = 7;
    int small = 10000;
    int large = 3;
    int largeMb = 64;
    bool longRun = false;
    int rerunFiles = 100000;
    bool loaded = false;
    std::string dir;
    std::string against;
};

// A small file of the tree by its number; changeFiles finds it again.
fs::path smallFile(const fs::path& root, int i) {
    return root / ("d" + std::to_string(i / kFilesPerFolder / 10)) /
           ("e" + std::to_string(i / kFilesPerFolder)) / ("f" + std::to_string(i) + ".dat");
}

void makeTree(const fs::path& root, int small, int large, int largeMb) {
    std::mt19937_64 rng(42);
    std::vector<char> buffer(size_t(largeMb) << 20);
    for (auto& c : buffer) c = static_cast<char>(rng());
    for (int i = 0; i < small; ++i) {
        const fs::path file = smallFile(root, i);
        if (i % kFilesPerFolder == 0) fs::create_directories(file.parent_path());
        const size_t size = 200 + rng() % 8000;
        std::ofstream(file, std::ios::binary)
            .write(buffer.data() + (rng() % (buffer.size() - size)), std::streamsize(size));
    }
    for (int i = 0; i < large; ++i)
        std::ofstream(root / ("large" + std::to_string(i) + ".bin"), std::ios::binary)
            .write(buffer.data(), std::streamsize(buffer.size()));
}

// Rewrites 1% of the small files (another 1% each round), same size, new
// bytes and a new time; answers how many.
int changeFiles(const fs::path& root, int small, int round) {
    int changed = 0;
    for (int i = (kFilesPerFolder - round % kFilesPerFolder) % kFilesPerFolder; i < small;
         i += kFilesPerFolder) {
        const fs::path file = smallFile(root, i);
        std::string bytes(fs::file_size(file), char('a' + round % 26));
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(bytes.data(), std::streamsize(bytes.size()));
        ++changed;
    }
    return changed;
}

// One side of a comparison and what its runs took.
struct Side {
    Side(
        std::string n, std::function<bench::ProcessRun()> r, std::function<void()> p = [] {})
        : name(std::move(n)), run(std::move(r)), prepare(std::move(p)) {}
    std::string name;
    std::function<bench::ProcessRun()> run;
    std::function<void()> prepare;  // untimed, before each run
    std::vector<double> wall, cpu;
};

// Each pair runs every side once, the first side taking turns; the disk's
// write-back of one run is not the next one's cost.
void runPairs(std::vector<Side>& sides, int pairs, const std::function<void(int)>& beforePair) {
    for (int p = 0; p < pairs; ++p) {
        beforePair(p);
        for (size_t k = 0; k < sides.size(); ++k) {
            Side& s = sides[(k + size_t(p)) % sides.size()];
            s.prepare();
            ::sync();
            const bench::ProcessRun r = s.run();
            s.wall.push_back(r.wallSeconds);
            s.cpu.push_back(r.cpuSeconds);
        }
    }
}

void report(const std::string& title, const std::vector<Side>& sides) {
    std::vector<bench::Row> rows;
    for (const Side& s : sides) rows.push_back({s.name, {s.wall, s.cpu}});
    bench::printComparison(title, {{"wall s", 3}, {"CPU s (user + sys)", 3}}, rows);
}

// What the count pass of our last run found (its first line says).
int countedItems(const fs::path& output) {
    std::ifstream in(output);
    std::string word;
    int n = -1;
    in >> word >> n;
    return word == "counted" ? n : -1;
}

class Cases {
  public:
    Cases(const Options& o, const fs::path& work) : o_(o), work_(work) {
        driver_ = fs::read_symlink("/proc/self/exe").parent_path() / "mirrorwell_backup";
        out_ = work / "ours.out";
        if (!o.against.empty()) other_ = fs::path(o.against) / "mirrorwell_backup";
    }

    void setUp() {
        copySource_ = work_ / "src";
        makeTree(copySource_, o_.small, o_.large, o_.largeMb);
        rerunSource_ = copySource_;
        rerunSmall_ = o_.small;
        if (o_.longRun) {
            rerunSource_ = work_ / "src-rerun";
            rerunSmall_ = o_.rerunFiles;
            makeTree(rerunSource_, o_.rerunFiles, 0, 1);
        }
        // The programs' first start pays for reading them from the disk.
        bench::mustRun({"rsync", "--version"});
        bench::mustRun({"cp", "--version"});
        fs::create_directories(work_ / "empty" / "source");
        fs::create_directories(work_ / "empty" / "target");
        ours(work_ / "empty" / "source", work_ / "empty" / "target");
        if (!other_.empty()) ours(work_ / "empty" / "source", work_ / "empty" / "target", other_);
    }

    void run(const std::string& load) {
        firstCopy(load);
        reruns(load);
    }

  private:
    // Our backup, by this build's driver or another's.
    bench::ProcessRun ours(const fs::path& source, const fs::path& target,
                           const fs::path& driver = {}) {
        return bench::mustRun(
            {(driver.empty() ? driver_ : driver).string(), source.string(), target.string()},
            {{}, out_.string()});
    }
    std::string otherName() const { return "mirrorwell_backup of " + o_.against; }
    static bench::ProcessRun rsync(const fs::path& source, const fs::path& target,
                                   bool flush = false) {
        std::vector<std::string> argv{"rsync", "-a", source.string() + "/", target.string() + "/"};
        if (flush) argv.insert(argv.begin() + 2, "--fsync");
        return bench::mustRun(argv);
    }

    void firstCopy(const std::string& load) {
        const fs::path mw = work_ / "mw", rsf = work_ / "rsf", rs = work_ / "rs", cp = work_ / "cp";
        std::vector<Side> sides{
            {"mirrorwell_backup", [&] { return ours(copySource_, mw); },
             [&] {
                 fs::remove_all(mw);
                 fs::create_directory(mw);  // the caller makes the item's folder
             }},
            {"rsync -a --fsync", [&] { return rsync(copySource_, rsf, true); },
             [&] { fs::remove_all(rsf); }},
            {"rsync -a", [&] { return rsync(copySource_, rs); }, [&] { fs::remove_all(rs); }},
            {"cp -a && sync",
             [&] {
                 // Two statements: the operands of + may run in either order.
                 const bench::ProcessRun copy =
                     bench::mustRun({"cp", "-a", copySource_.string(), cp.string()});
                 return copy + bench::mustRun({"sync"});
             },
             [&] { fs::remove_all(cp); }},
        };
        const fs::path other = work_ / "other";
        if (!other_.empty()) {
            sides.emplace_back(
                otherName(), [&] { return ours(copySource_, other, other_); },
                [&] {
                    fs::remove_all(other);
                    fs::create_directory(other);
                });
        }
        runPairs(sides, o_.pairs, [](int) {});
        if (countedItems(out_) <= 0) printf("warning: the first copy counted nothing\n");
        fs::remove_all(cp);
        fs::remove_all(other);
        char title[160];
        snprintf(title, sizeof title, "first copy: %d small files + %d x %d MiB, %s", o_.small,
                 o_.large, o_.largeMb, load.c_str());
        report(title, sides);
    }

    void reruns(const std::string& load) {
        const fs::path mw = work_ / "mw-rerun", rsf = work_ / "rsf-rerun", rs = work_ / "rs-rerun",
                       other = work_ / "other-rerun";
        if (!fs::exists(mw)) {
            fs::create_directory(mw);
            ours(rerunSource_, mw);
            rsync(rerunSource_, rsf, true);
            rsync(rerunSource_, rs);
            if (!other_.empty()) {
                fs::create_directory(other);
                ours(rerunSource_, other, other_);
            }
        }
        const std::string tree = std::to_string(rerunSmall_) + " small files" +
                                 (rerunSource_ == copySource_ ? " + the large ones" : "");
        for (const bool changing : {false, true}) {
            int expected = 0;
            std::vector<Side> sides{
                {"mirrorwell_backup",
                 [&] {
                     const bench::ProcessRun r = ours(rerunSource_, mw);
                     if (countedItems(out_) != expected)
                         printf("warning: the rerun counted %d items, not %d\n", countedItems(out_),
                                expected);
                     return r;
                 }},
                {"rsync -a --fsync", [&] { return rsync(rerunSource_, rsf, true); }},
                {"rsync -a", [&] { return rsync(rerunSource_, rs); }},
            };
            if (!other_.empty())
                sides.emplace_back(otherName(), [&] { return ours(rerunSource_, other, other_); });
            runPairs(sides, o_.pairs, [&](int p) {
                if (changing) expected = changeFiles(rerunSource_, rerunSmall_, round_ + p);
            });
            if (changing) round_ += o_.pairs;
            report(std::string(changing ? "rerun, 1% of the files changed: "
                                        : "rerun, nothing changed: ") +
                       tree + ", " + load,
                   sides);
        }
    }

    const Options& o_;
    fs::path work_, driver_, other_, out_, copySource_, rerunSource_;
    int rerunSmall_ = 0;
    int round_ = 1;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool value = i + 1 < argc;
        if (a == "--long") {
            o.longRun = true;
        } else if (a == "--loaded") {
            o.loaded = true;
        } else if (a == "--pairs" && value) {
            o.pairs = std::max(1, atoi(argv[++i]));
        } else if (a == "--small" && value) {
            o.small = std::max(100, atoi(argv[++i]));
        } else if (a == "--large" && value) {
            o.large = atoi(argv[++i]);
        } else if (a == "--large-mb" && value) {
            o.largeMb = std::max(1, atoi(argv[++i]));
        } else if (a == "--rerun-files" && value) {
            o.rerunFiles = std::max(100, atoi(argv[++i]));
        } else if (a == "--dir" && value) {
            o.dir = argv[++i];
        } else if (a == "--against" && value) {
            o.against = argv[++i];
        } else {
            fprintf(stderr,
                    "usage: mirrorwell_bench [--pairs N] [--small N] [--large K] [--large-mb M]\n"
                    "                        [--dir D] [--long] [--rerun-files N] [--loaded]\n"
                    "                        [--against FOLDER]\n");
            return 2;
        }
    }
    const fs::path work = bench::makeTempFolder(o.dir, "mirrorwell-bench");
    printf(
        "mirrorwell_bench in %s: whole processes, %d interleaved pairs; median "
        "[lowest-highest]\nload before: %s\n",
        work.c_str(), o.pairs, bench::loadAverage().c_str());
    fflush(stdout);
    {
        Cases cases(o, work);
        cases.setUp();
        cases.run("no busy loops of ours (load " + bench::loadAverage() + ")");
        if (o.loaded) {
            bench::BusyLoops busy;
            cases.run(busy.description());
        }
    }
    fs::remove_all(work);
    printf("\nload after: %s\n", bench::loadAverage().c_str());
    return 0;
}
