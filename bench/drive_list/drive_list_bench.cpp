// The drive list (getLocalDiskInfo) with 1 and 4 simulated drives, beside
// its parts: the enumeration alone (what a plain disk lister such as
// `lsblk --json` does, the peer), one SMART table load, and the refresh the
// plugin repeats every few seconds. Then the whole process, `sealcore-demo
// list` on 4 simulated drives, against `lsblk --json` in the same run, in
// pairs (--pairs N, default 40; 0 leaves it out).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bridge_test_keys.h"
#include "disk_magican.h"
#include "drivesim/drive.h"
#include "platform/enumeration.h"
#include "platform/paths.h"
#include "smart_attribute_table.h"
#include "testsupport/test_folder.h"

namespace {

// A simulator root with n drives, the test keys, and the shipped SMART
// description files (plugins/ beside bench/).
class Scene {
  public:
    explicit Scene(int drives) : env_("DRIVESIM_ROOT", folder_.path().string()) {
        for (int i = 0; i < drives; ++i) {
            drivesim::DriveSpec spec;
            spec.serial = "KRE20240000" + std::to_string(10 + i);
            spec.deviceName = "Drive " + std::to_string(i);
            if (i == 1) spec.password = "secret";  // one protected, locked drive
            if (i == 2) spec.fileSystem = "";      // one without a volume
            drivesim::createDrive(folder_.path(), "d" + std::to_string(i), spec);
        }
        std::filesystem::path bench = platform::programFolder();
        if (!bench.has_filename()) bench = bench.parent_path();
        platform::setProgramFolder(bench.parent_path());
    }
    ~Scene() { platform::setProgramFolder({}); }

  private:
    bridgetest::KeysFile keys_;
    TestFolder folder_;
    ScopedEnv env_;
};

void BM_DriveList(benchmark::State& state) {
    Scene scene(int(state.range(0)));
    DiskMagican m;
    for (auto _ : state) {
        const std::string list = m.getLocalDiskInfo();
        if (list == "null\n") state.SkipWithError("no drive listed");
        benchmark::DoNotOptimize(list.data());
    }
}
BENCHMARK(BM_DriveList)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_EnumerationOnly(benchmark::State& state) {
    Scene scene(4);
    for (auto _ : state) {
        auto disks = platform::listDisks();
        auto usb = platform::usbTopology();
        benchmark::DoNotOptimize(disks.value.data());
        benchmark::DoNotOptimize(usb.value.devices.data());
    }
}
BENCHMARK(BM_EnumerationOnly)->Unit(benchmark::kMillisecond);

void BM_SmartTableLoad(benchmark::State& state) {
    Scene scene(1);
    SmartDrive drive;
    drive.physicalNumber = 1;
    drive.model = "Belkara Veltro Portable SSD";
    drive.smartEnabled = 1;
    for (auto _ : state) {
        SmartAttributeTable table;
        if (!table.Load(drive, 1033)) state.SkipWithError(table.errorText.c_str());
        benchmark::DoNotOptimize(table.health);
    }
}
BENCHMARK(BM_SmartTableLoad)->Unit(benchmark::kMillisecond);

void BM_DriveRefresh(benchmark::State& state) {
    Scene scene(4);
    DiskMagican m;
    m.getLocalDiskInfo();
    for (auto _ : state) {
        const std::string r = m.getRefreshDiskInfo(1);
        benchmark::DoNotOptimize(r.data());
    }
}
BENCHMARK(BM_DriveRefresh)->Unit(benchmark::kMillisecond);

// Milliseconds from start to end of a program, its output discarded.
double runMs(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int status = 0;
    const bool ran = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0 &&
                     waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                     WEXITSTATUS(status) == 0;
    const auto t1 = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!ran) {
        fprintf(stderr, "%s failed\n", argv[0].c_str());
        exit(1);
    }
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

void compareProcesses(int pairs) {
    std::filesystem::path bench = platform::programFolder();
    if (!bench.has_filename()) bench = bench.parent_path();
    const std::string demo = (bench.parent_path() / "sealcore-demo").string();
    Scene scene(4);
    std::vector<double> ours, peer, ratios;
    runMs({demo, "list"});  // the first run pays for loading from disk
    runMs({"lsblk", "--json"});
    for (int i = 0; i < pairs; ++i) {
        // Alternate the order so neither always runs second.
        double a, b;
        if (i % 2 == 0) {
            a = runMs({demo, "list"});
            b = runMs({"lsblk", "--json"});
        } else {
            b = runMs({"lsblk", "--json"});
            a = runMs({demo, "list"});
        }
        ours.push_back(a);
        peer.push_back(b);
        ratios.push_back(a / b);
    }
    printf("\nwhole process, 4 simulated drives, %d pairs\n", pairs);
    printf("  sealcore-demo list   p50 %6.1f ms  p95 %6.1f ms\n", quantile(ours, 0.5),
           quantile(ours, 0.95));
    printf("  lsblk --json         p50 %6.1f ms  p95 %6.1f ms\n", quantile(peer, 0.5),
           quantile(peer, 0.95));
    printf("  ratio ours / lsblk, median of pairs: %.2f\n", quantile(ratios, 0.5));
}

}  // namespace

int main(int argc, char** argv) {
    int pairs = 40;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--pairs") && i + 1 < argc) {
            pairs = std::atoi(argv[++i]);
        } else {
            rest.push_back(argv[i]);
        }
    }
    int n = int(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (pairs > 0) compareProcesses(pairs);
    return 0;
}
