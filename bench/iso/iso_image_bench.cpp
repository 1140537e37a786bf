// ISO image build of a 1 GiB tree of mixed files (a few large, some of a
// megabyte, many small, in nested folders) by the password tool's builder
// (iso_build: the builder as a program) against `xorriso -as mkisofs` (plain
// ISO 9660, as ours) on the same tree in the same run, whole process against
// whole process. Both images are flushed to the disk inside the timed span:
// ours flushes before it puts its image in place, xorriso's is flushed
// (fsync) by the bench right after xorriso ends. Wall time, CPU time and peak
// resident memory of each; the two take turns going first; medians with their
// range, ratios as medians of the pairs.
//
//   iso_image_bench [pairs] [scratch folder ("" for a temporary one)] [tree MiB]
//                   (default 7 pairs, 1024 MiB)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/support/bench_runs.h"

namespace fs = std::filesystem;

namespace {

// Writes about totalMiB of files under root; returns the number of files.
size_t MakeTree(const fs::path& root, uint64_t totalMiB) {
    std::mt19937_64 rng(2024);
    std::vector<char> noise(size_t(8) << 20);
    for (auto& c : noise) c = static_cast<char>(rng());
    const uint64_t total = totalMiB << 20;
    uint64_t written = 0;
    size_t files = 0;
    auto write = [&](const fs::path& path, uint64_t size) {
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        for (uint64_t left = size; left > 0;) {
            const size_t n = size_t(std::min<uint64_t>(left, noise.size() / 2));
            out.write(noise.data() + rng() % (noise.size() / 2), std::streamsize(n));
            left -= n;
        }
        written += size;
        ++files;
    };
    // Half in four large files, a fifth in files of about a megabyte, the rest small.
    for (int i = 0; i < 4; ++i) write(root / ("disk" + std::to_string(i) + ".img"), total / 8);
    for (int i = 0; written < total * 7 / 10; ++i) {
        write(root / "media" / ("clip" + std::to_string(i) + ".mp4"),
              (512 << 10) + rng() % (1 << 20));
    }
    for (int i = 0; written < total; ++i) {
        const fs::path folder =
            root / "docs" / ("d" + std::to_string(i / 400)) / ("e" + std::to_string(i / 40 % 10));
        write(folder / ("f" + std::to_string(i) + ".txt"), 512 + rng() % (64 << 10));
    }
    return files;
}

bool Flush(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const bool ownScratch = argc <= 2 || !*argv[2];
    const fs::path scratch =
        ownScratch ? fs::path(bench::makeTempFolder("", "iso-image-bench")) : fs::path(argv[2]);
    const uint64_t treeMiB = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1024;
    const fs::path tree = scratch / "tree";
    const size_t files = MakeTree(tree, treeMiB);
    ::sync();  // the tree's own write-back is no part of either build
    printf(
        "iso_image_bench: tree of %zu files, %llu MiB, under %s; whole processes, %d "
        "interleaved pairs;\nmedian [lowest-highest]\n",
        files, static_cast<unsigned long long>(treeMiB), tree.c_str(), pairs);
    fflush(stdout);

    const std::string ours = fs::read_symlink("/proc/self/exe").parent_path() / "iso_build";
    const fs::path a = scratch / "ours.iso";
    const fs::path b = scratch / "xorriso.iso";
    // Each program read from the disk once before the timed runs (ours says
    // how it is used).
    const bench::RunOptions quiet{{}, "/dev/null", "/dev/null"};
    bench::runProcess({ours}, quiet);
    bench::mustRun({"xorriso", "-version"}, quiet);
    std::vector<double> wall[2], cpu[2], rss[2];
    uint64_t size[2] = {0, 0};
    bench::RunOptions watched;
    watched.watchMemory = true;
    // xorriso greets on its error stream even when quiet: that goes to a
    // file, which stays when it fails.
    bench::RunOptions xorrisoWatched = watched;
    xorrisoWatched.errors = (scratch / "xorriso-errors.txt").string();
    for (int p = 0; p < pairs; ++p) {
        // Alternate who goes first so neither always finds a warmer cache.
        for (int turn = 0; turn < 2; ++turn) {
            const int side = (turn + p) % 2;
            bench::ProcessRun run;
            if (side == 0) {
                run = bench::mustRun({ours, tree.string(), a.string()}, watched);
            } else {
                run = bench::mustRun({"xorriso", "-as", "mkisofs", "-quiet", "-V", "Vaultora", "-o",
                                      b.string(), tree.string()},
                                     xorrisoWatched);
                const auto t0 = std::chrono::steady_clock::now();
                if (!Flush(b)) {
                    fprintf(stderr, "cannot flush %s\n", b.c_str());
                    return 1;
                }
                run.wallSeconds +=
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            }
            wall[side].push_back(run.wallSeconds);
            cpu[side].push_back(run.cpuSeconds);
            rss[side].push_back(run.peakRssMiB);
            size[side] = fs::file_size(side == 0 ? a : b);
        }
        fs::remove(a);
        fs::remove(b);
    }
    char title[200];
    snprintf(title, sizeof title, "image of the tree: ours %.1f MiB, xorriso's %.1f MiB; load %s",
             double(size[0]) / 1048576.0, double(size[1]) / 1048576.0,
             bench::loadAverage().c_str());
    bench::printComparison(
        title, {{"wall s", 3}, {"CPU s (user + sys)", 3}, {"peak RSS MiB", 1}},
        {{"iso_build", {wall[0], cpu[0], rss[0]}}, {"xorriso mkisofs", {wall[1], cpu[1], rss[1]}}});
    if (ownScratch) fs::remove_all(scratch);
    printf("\nload after: %s\n", bench::loadAverage().c_str());
    return 0;
}
