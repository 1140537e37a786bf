// The drive list (getLocalDiskInfo) with 1 and 4 simulated drives, beside
// its parts: the enumeration alone (what a plain disk lister such as
// `lsblk --json` does, the peer), one SMART table load, and the refresh the
// plugin repeats every few seconds.
#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK_MAIN();
