// ISO image build of a 1 GiB tree of mixed files (a few large, some of a
// megabyte, many small, in nested folders) by the tool's builder against
// `xorriso -as mkisofs` (plain ISO 9660, as ours) on the same tree in the same
// run. Both images are flushed to the disk inside the timed span, as the
// builder itself does before it puts its image in place. Prints the median
// times and their ratio (goal: <= 1.0).
//
//   iso_image_bench [rounds] [scratch folder ("" for a temporary one)] [tree MiB]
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

#include "iso/iso_image_builder.h"
#include "platform/process.h"
#include "testsupport/test_folder.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    TestFolder scratchOwner;
    const fs::path scratch = argc > 2 && *argv[2] ? fs::path(argv[2]) : scratchOwner.path();
    const uint64_t treeMiB = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1024;
    const fs::path tree = scratch / "tree";
    const size_t files = MakeTree(tree, treeMiB);
    ::sync();  // the tree's own write-back is no part of either build
    std::printf("tree: %zu files, %llu MiB, under %s; %d rounds\n", files,
                static_cast<unsigned long long>(treeMiB), tree.c_str(), rounds);

    std::vector<double> ours, theirs;
    uint64_t ourSize = 0, theirSize = 0;
    for (int r = 0; r < rounds; ++r) {
        const fs::path a = scratch / "ours.iso";
        const fs::path b = scratch / "xorriso.iso";
        // Alternate who goes first so neither always finds a warmer cache.
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (r % 2 == 0)) {
                const auto t0 = Clock::now();
                const auto s = vaultora::iso::BuildIsoImage(tree, a);
                if (!s) {
                    std::fprintf(stderr, "build failed: %s\n", s.error.c_str());
                    return 1;
                }
                ours.push_back(Seconds(Clock::now() - t0));
                ourSize = fs::file_size(a);
            } else {
                const auto t0 = Clock::now();
                const auto run =
                    platform::process::capture({"xorriso", "-as", "mkisofs", "-quiet", "-V",
                                                "Vaultora", "-o", b.string(), tree.string()},
                                               std::chrono::minutes(10));
                if (!run.started || run.exitCode != 0 || !Flush(b)) {
                    std::fprintf(stderr, "xorriso failed: %s\n", run.output.c_str());
                    return 1;
                }
                theirs.push_back(Seconds(Clock::now() - t0));
                theirSize = fs::file_size(b);
            }
        }
        fs::remove(a);
        fs::remove(b);
    }
    const double o = Median(ours);
    const double t = Median(theirs);
    std::printf("BuildIsoImage            median %.3f s  (image %.1f MiB)\n", o,
                ourSize / 1048576.0);
    std::printf("xorriso -as mkisofs      median %.3f s  (image %.1f MiB)\n", t,
                theirSize / 1048576.0);
    std::printf("ratio ours/xorriso       %.2f (goal <= 1.0)\n", o / t);
    return 0;
}
