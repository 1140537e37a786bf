// Extraction of an update archive by the updater (update_extract: the update
// run's archive reader, as a program) against `unzip -q -o` and `bsdtar -xf`
// (libarchive), whole process against whole process, each into an empty
// folder made before its run, on archives generated at run time into a
// temporary folder and removed after: an installation-like tree of many small files
// and a few large ones, and one of about 228 MiB, the size of a whole
// installation. Wall time and CPU time of the extracting process (wait4), and
// its peak resident memory (its own high-water mark, read while it runs).
// The sides take turns going first; medians with their range, ratios as
// medians of the pairs. --loaded: both archives again beside a busy loop
// pinned to each core the bench may use.
//
//   update_extract_bench [--rounds N] [--large-rounds N] [--large-mb M] [--dir D] [--loaded]
//                        (default 7 pairs of each, 228 MiB)
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/bench_runs.h"
#include "updater/tests/zip_fixture.h"

namespace fs = std::filesystem;

namespace {

// Text-like bytes that deflate about as well as program files do.
std::string content(size_t size, uint32_t seed) {
    static const char* words[] = {"alpha ", "beta ",   "gamma ", "delta ",  "\n",
                                  "0x3f, ", "return ", "{}; ",   "module ", "i++ "};
    std::string out;
    out.reserve(size + 8);
    uint32_t x = seed * 2654435761u + 1;
    while (out.size() < size) {
        x = x * 1664525u + 1013904223u;
        if ((x >> 28) < 3) {
            out += static_cast<char>(x >> 8);
        } else {
            out += words[(x >> 16) % 10];
        }
    }
    out.resize(size);
    return out;
}

std::vector<ziptest::EntrySpec> installationTree() {
    std::vector<ziptest::EntrySpec> entries;
    uint32_t seed = 1;
    for (int d = 0; d < 40; ++d) {
        const std::string folder = "update/dist/assets" + std::to_string(d) + "/";
        entries.push_back({folder, ""});
        for (int f = 0; f < 50; ++f) {
            entries.push_back({folder + "file" + std::to_string(f) + ".js",
                               content(1000 + (seed * 7919) % 30000, seed)});
            ++seed;
        }
    }
    for (int f = 0; f < 8; ++f) {
        entries.push_back({"update/lib" + std::to_string(f) + ".so", content(6 << 20, seed++)});
    }
    return entries;
}

// Binary-like bytes: text and bytes that do not deflate, by turns, in 4 KiB
// blocks.
std::string binaryChunk(size_t size, uint32_t seed) {
    std::string out = content(size, seed);
    uint64_t x = seed * 0x9e3779b97f4a7c15ull + 1;
    for (size_t block = 4096; block < size; block += 8192) {
        for (size_t i = block; i < std::min(size, block + 4096); ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            out[i] = static_cast<char>(x);
        }
    }
    return out;
}

// An installation of about targetMiB packed: the tree above, then program
// files of 24 MiB until the archive is that large. Written entry by entry
// in 1 MiB pieces, so the bench never holds the whole of it.
bool writeLargeArchive(const fs::path& file, int targetMiB) {
    ziptest::writeZip(file, installationTree());
    zipFile zf = zipOpen64(file.c_str(), APPEND_STATUS_ADDINZIP);
    if (!zf) return false;
    uint32_t seed = 100000;
    bool ok = true;
    for (int n = 0; ok && fs::file_size(file) < (uint64_t(targetMiB) << 20); ++n) {
        zip_fileinfo info{};
        info.dosDate = ziptest::kDosDate;
        const std::string name = "update/bin/module" + std::to_string(n) + ".so";
        ok = zipOpenNewFileInZip64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0) == ZIP_OK;
        for (int piece = 0; ok && piece < 24; ++piece) {
            const std::string bytes = binaryChunk(1 << 20, seed++);
            ok = zipWriteInFileInZip(zf, bytes.data(), unsigned(bytes.size())) == ZIP_OK;
        }
        ok = ok && zipCloseFileInZip(zf) == ZIP_OK;
        fflush(nullptr);
    }
    return zipClose(zf, nullptr) == ZIP_OK && ok;
}

struct Side {
    std::string name;
    std::vector<std::string> argv;
    std::vector<double> wall, cpu, rss;
};

void compare(const std::string& what, const fs::path& zip, const fs::path& scratch, int rounds) {
    const std::string ours = (fs::read_symlink("/proc/self/exe").parent_path() / "update_extract");
    unsigned long long unpacked = 0;
    int entries = 0;
    {
        // Counted by unzip itself: its listing's last line, "<bytes> <n> files".
        const fs::path listing = scratch / "listing.txt";
        bench::mustRun({"unzip", "-l", zip.string()}, {{}, listing.string()});
        const std::string text = ziptest::readAll(listing);
        const size_t last = text.find_last_of('\n', text.size() - 2);
        sscanf(text.c_str() + last + 1, "%llu %d", &unpacked, &entries);
    }
    const fs::path out = scratch / "out";
    std::vector<Side> sides{
        {"update_extract", {ours, zip.string(), out.string()}, {}, {}, {}},
        {"unzip -q", {"unzip", "-q", "-o", zip.string(), "-d", out.string()}, {}, {}, {}},
        {"bsdtar -xf", {"bsdtar", "-xf", zip.string(), "-C", out.string()}, {}, {}, {}},
    };
    for (int r = 0; r < rounds; ++r) {
        for (size_t turn = 0; turn < sides.size(); ++turn) {
            Side& side = sides[(turn + size_t(r)) % sides.size()];
            fs::remove_all(out);
            fs::create_directory(out);
            ::sync();  // the last run's write-back is not this one's cost
            bench::RunOptions watched;
            watched.watchMemory = true;
            const bench::ProcessRun run = bench::mustRun(side.argv, watched);
            side.wall.push_back(run.wallSeconds);
            side.cpu.push_back(run.cpuSeconds);
            side.rss.push_back(run.peakRssMiB);
        }
    }
    fs::remove_all(out);
    char title[200];
    snprintf(title, sizeof title, "%s: %d entries, %.1f MiB packed, %.1f MiB unpacked; %d pairs",
             what.c_str(), entries, double(fs::file_size(zip)) / 1048576.0,
             double(unpacked) / 1048576.0, rounds);
    std::vector<bench::Row> rows;
    for (const Side& side : sides) rows.push_back({side.name, {side.wall, side.cpu, side.rss}});
    bench::printComparison(title, {{"wall s", 3}, {"CPU s (user + sys)", 3}, {"peak RSS MiB", 1}},
                           rows);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 7, largeRounds = 7, largeMb = 228;
    std::string dir;
    bool loaded = false;
    for (int i = 1; i < argc; ++i) {
        const bool value = i + 1 < argc;
        if (!strcmp(argv[i], "--rounds") && value) {
            rounds = std::max(1, atoi(argv[++i]));
        } else if (!strcmp(argv[i], "--large-rounds") && value) {
            largeRounds = std::max(0, atoi(argv[++i]));
        } else if (!strcmp(argv[i], "--large-mb") && value) {
            largeMb = std::max(1, atoi(argv[++i]));
        } else if (!strcmp(argv[i], "--dir") && value) {
            dir = argv[++i];
        } else if (!strcmp(argv[i], "--loaded")) {
            loaded = true;
        } else {
            fprintf(stderr,
                    "usage: update_extract_bench [--rounds N] [--large-rounds N] [--large-mb M] "
                    "[--dir D] [--loaded]\n");
            return 2;
        }
    }
    const fs::path scratch = bench::makeTempFolder(dir, "update-extract-bench");
    printf("update_extract_bench in %s: whole processes; median [lowest-highest]; load %s\n",
           scratch.c_str(), bench::loadAverage().c_str());
    fflush(stdout);
    // Each program read from the disk once before the timed runs (ours says
    // how it is used).
    const bench::RunOptions quiet{{}, "/dev/null", "/dev/null"};
    bench::runProcess({(fs::read_symlink("/proc/self/exe").parent_path() / "update_extract")},
                      quiet);
    bench::mustRun({"unzip", "-v"}, quiet);
    bench::mustRun({"bsdtar", "--version"}, quiet);
    const fs::path zip = scratch / "installation-tree.zip";
    ziptest::writeZip(zip, installationTree());
    const fs::path large = scratch / "installation.zip";
    if (largeRounds > 0 && !writeLargeArchive(large, largeMb)) {
        fprintf(stderr, "cannot write %s\n", large.c_str());
        fs::remove_all(scratch);
        return 1;
    }
    auto compareBoth = [&](const std::string& how) {
        compare("installation tree" + how, zip, scratch, rounds);
        if (largeRounds > 0) compare("whole installation" + how, large, scratch, largeRounds);
    };
    compareBoth("");
    if (loaded) {
        bench::BusyLoops busy;
        compareBoth(", " + busy.description());
    }
    fs::remove_all(scratch);
    printf("\nload after: %s\n", bench::loadAverage().c_str());
    return 0;
}
