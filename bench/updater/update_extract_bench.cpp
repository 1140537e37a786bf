// Extraction speed of the updater's archive reader against `unzip -q` on the
// same archive: an installation-like tree of many small files and a few large
// ones. Prints the median times and their ratio (goal: <= 1.0).
//
//   update_extract_bench [rounds] [scratch folder]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "testsupport/test_folder.h"
#include "unzipper.h"
#include "zip_fixture.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    TestFolder scratchOwner;
    const fs::path scratch = argc > 2 ? fs::path(argv[2]) : scratchOwner.path();
    const fs::path zip = scratch / "bench.zip";
    ziptest::writeZip(zip, installationTree());

    uint64_t total = 0;
    size_t files = 0;
    {
        updater::Unzipper u(zip.string());
        for (const auto& e : u.entries()) {
            total += e.uncompressedSize;
            ++files;
        }
    }
    std::printf("archive: %zu entries, %.1f MiB packed, %.1f MiB unpacked, %d rounds\n", files,
                fs::file_size(zip) / 1048576.0, total / 1048576.0, rounds);

    std::vector<double> ours, theirs;
    for (int r = 0; r < rounds; ++r) {
        const fs::path a = scratch / ("ours" + std::to_string(r));
        const fs::path b = scratch / ("unzip" + std::to_string(r));
        // Alternate who goes first so neither always finds a warmer cache.
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (r % 2 == 0)) {
                const auto t0 = Clock::now();
                updater::Unzipper u(zip.string());
                if (!u.extract(a.string())) {
                    std::fprintf(stderr, "extract failed: %s\n", u.lastError().c_str());
                    return 1;
                }
                u.close();
                ours.push_back(seconds(Clock::now() - t0));
            } else {
                const auto t0 = Clock::now();
                const auto res = platform::process::capture(
                    {"unzip", "-q", "-o", zip.string(), "-d", b.string()}, std::chrono::minutes(5));
                if (!res.started || res.exitCode != 0) {
                    std::fprintf(stderr, "unzip failed: %s\n", res.output.c_str());
                    return 1;
                }
                theirs.push_back(seconds(Clock::now() - t0));
            }
        }
        fs::remove_all(a);
        fs::remove_all(b);
    }
    const double o = median(ours);
    const double t = median(theirs);
    std::printf("Unzipper::extract  median %.3f s\n", o);
    std::printf("unzip -q           median %.3f s\n", t);
    std::printf("ratio ours/unzip   %.2f (goal <= 1.0)\n", o / t);
    return 0;
}
