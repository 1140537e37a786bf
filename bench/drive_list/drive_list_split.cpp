// The drive list of `sealcore-demo list` (libSealcore.so loaded as the plugin
// loads it, the drives listed once), with every call into the simulated
// drives timed: the simulator's platform backends are registered wrapped, so
// each call the library makes through the platform layer into the simulator
// (enumeration, opening a disk, every command, closing it, the media of its
// volumes) adds its real time to a sum. Calls the simulator makes into
// itself through the platform layer count once. The library's own waits
// (the platform's pause) are not the simulator's work and count as the
// library's. drive_list_bench runs it beside sealcore-demo to split the cost
// of a drive into the library's part and the simulator's.
//
//   drive_list_split FIGURES    (the listing on standard output, as sealcore-demo's)
//
// FIGURES gets one line: "list_ms <t> simulator_ms <t> simulator_calls <n>",
// the list call's real time, the part of it inside the simulator, and how
// many calls went in.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "device/include/InterfaceClass.h"
#include "drivesim/platform_backends.h"
#include "platform/simulated_backends.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::atomic<int64_t> insideNanos{0};
std::atomic<int64_t> insideCalls{0};
thread_local int depth = 0;

// Marks a call into the simulator for its scope; only the outermost one on a
// thread is timed.
class Inside {
  public:
    Inside() : outermost_(depth++ == 0), start_(outermost_ ? Clock::now() : Clock::time_point{}) {}
    ~Inside() {
        --depth;
        if (!outermost_) return;
        insideNanos +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
        ++insideCalls;
    }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;

  private:
    bool outermost_;
    Clock::time_point start_;
};

// Destroys what the simulator made inside the timed span.
template <class T>
void release(T& owned) {
    Inside in;
    owned.reset();
}

class TimedDevice final : public platform::StorageDevice {
  public:
    explicit TimedDevice(std::unique_ptr<platform::StorageDevice> inner)
        : inner_(std::move(inner)) {}
    ~TimedDevice() override { release(inner_); }

    platform::DeviceKind kind() const override {
        Inside in;
        return inner_->kind();
    }
    int driveNumber() const override {
        Inside in;
        return inner_->driveNumber();
    }
    std::string name() const override {
        Inside in;
        return inner_->name();
    }
    platform::NvmeResult nvmeAdmin(const platform::NvmeRequest& request) override {
        Inside in;
        return inner_->nvmeAdmin(request);
    }
    platform::MiniportResult miniport(platform::MiniportRoute route, uint8_t* buffer,
                                      size_t inLength, size_t outLength) override {
        Inside in;
        return inner_->miniport(route, buffer, inLength, outLength);
    }
    platform::Result<platform::ScsiAddress> scsiAddress() override {
        Inside in;
        return inner_->scsiAddress();
    }
    platform::Result<uint64_t> capacityBytes() override {
        Inside in;
        return inner_->capacityBytes();
    }
    platform::Result<uint32_t> logicalSectorSize() override {
        Inside in;
        return inner_->logicalSectorSize();
    }
    platform::Status readAt(uint64_t offset, void* buffer, size_t length) override {
        Inside in;
        return inner_->readAt(offset, buffer, length);
    }
    platform::Status writeAt(uint64_t offset, const void* buffer, size_t length) override {
        Inside in;
        return inner_->writeAt(offset, buffer, length);
    }
    platform::Status flush() override {
        Inside in;
        return inner_->flush();
    }
    platform::Status wipePartitionTables() override {
        Inside in;
        return inner_->wipePartitionTables();
    }
    platform::Status rereadPartitions() override {
        Inside in;
        return inner_->rereadPartitions();
    }
    platform::Status lockExclusive() override {
        Inside in;
        return inner_->lockExclusive();
    }
    platform::Status unlockExclusive() override {
        Inside in;
        return inner_->unlockExclusive();
    }
    platform::Status remount() override {
        Inside in;
        return inner_->remount();
    }
    platform::Status setVolumeLabel(const std::string& label) override {
        Inside in;
        return inner_->setVolumeLabel(label);
    }

  protected:
    platform::ScsiResult sendScsi(const platform::ScsiRequest& request) override {
        // The inner device applies the rules every backend applies.
        Inside in;
        return inner_->scsi(request);
    }

  private:
    std::unique_ptr<platform::StorageDevice> inner_;
};

using OpenedDevice = platform::Result<std::unique_ptr<platform::StorageDevice>>;

OpenedDevice timedDevice(OpenedDevice opened) {
    if (opened) opened.value = std::make_unique<TimedDevice>(std::move(opened.value));
    return opened;
}

class TimedStorage final : public platform::StorageBackend {
  public:
    explicit TimedStorage(std::unique_ptr<platform::StorageBackend> inner)
        : inner_(std::move(inner)) {}
    ~TimedStorage() override { release(inner_); }
    OpenedDevice openDisk(int number, platform::Access access) override {
        Inside in;
        return timedDevice(inner_->openDisk(number, access));
    }
    OpenedDevice openVolume(const fs::path& mountPoint, platform::Access access) override {
        Inside in;
        return timedDevice(inner_->openVolume(mountPoint, access));
    }

  private:
    std::unique_ptr<platform::StorageBackend> inner_;
};

class TimedEnumeration final : public platform::EnumerationBackend {
  public:
    explicit TimedEnumeration(std::unique_ptr<platform::EnumerationBackend> inner)
        : inner_(std::move(inner)) {}
    ~TimedEnumeration() override { release(inner_); }
    platform::Result<platform::UsbTopology> usbTopology() override {
        Inside in;
        return inner_->usbTopology();
    }
    platform::Result<std::vector<platform::DiskInfo>> disks() override {
        Inside in;
        return inner_->disks();
    }
    platform::Result<std::vector<int>> systemDriveNumbers() override {
        Inside in;
        return inner_->systemDriveNumbers();
    }
    platform::Status ejectUsbDevice(const std::string& id) override {
        Inside in;
        return inner_->ejectUsbDevice(id);
    }
    platform::PcieLink pcieLink(const std::string& sysName) override {
        Inside in;
        return inner_->pcieLink(sysName);
    }

  private:
    std::unique_ptr<platform::EnumerationBackend> inner_;
};

class TimedWatch final : public platform::DeviceWatch {
  public:
    explicit TimedWatch(std::unique_ptr<platform::DeviceWatch> inner) : inner_(std::move(inner)) {}
    ~TimedWatch() override { release(inner_); }
    int fd() const override {
        Inside in;
        return inner_->fd();
    }
    std::vector<platform::DeviceEvent> takeEvents() override {
        Inside in;
        return inner_->takeEvents();
    }

  private:
    std::unique_ptr<platform::DeviceWatch> inner_;
};

class TimedMedium final : public platform::Medium {
  public:
    explicit TimedMedium(std::shared_ptr<const platform::Medium> inner)
        : inner_(std::move(inner)) {}
    ~TimedMedium() override { release(inner_); }
    bool present() const override {
        Inside in;
        return inner_->present();
    }
    std::optional<platform::MediumSpace> space() const override {
        Inside in;
        return inner_->space();
    }
    bool roomFor(uint64_t fileBytes, uint64_t newBytes) const override {
        Inside in;
        return inner_->roomFor(fileBytes, newBytes);
    }
    std::string fileSystemType() const override {
        Inside in;
        return inner_->fileSystemType();
    }
    int refusesName(std::string_view name) const override {
        Inside in;
        return inner_->refusesName(name);
    }

  private:
    std::shared_ptr<const platform::Medium> inner_;
};

// The backend a simulator's factory made, wrapped; its failure as it is.
template <class Timed, class Made>
Made wrapped(Made made) {
    if (made) made.value = std::make_unique<Timed>(std::move(made.value));
    return made;
}

platform::SimulatedBackends timedBackends() {
    using Root = fs::path;
    const platform::SimulatedBackends sim = drivesim::platformBackends();
    platform::SimulatedBackends timed = sim;
    timed.storage = [sim](const Root& root) {
        Inside in;
        return wrapped<TimedStorage>(sim.storage(root));
    };
    timed.enumeration = [sim](const Root& root) {
        Inside in;
        return wrapped<TimedEnumeration>(sim.enumeration(root));
    };
    timed.deviceWatch = [sim](const Root& root) {
        Inside in;
        return wrapped<TimedWatch>(sim.deviceWatch(root));
    };
    timed.medium = [sim](const Root& root,
                         const fs::path& path) -> std::shared_ptr<const platform::Medium> {
        Inside in;
        std::shared_ptr<const platform::Medium> medium = sim.medium(root, path);
        if (!medium) return nullptr;
        return std::make_shared<TimedMedium>(std::move(medium));
    };
    timed.steadyNow = [sim](const Root& root) {
        Inside in;
        return sim.steadyNow(root);
    };
    return timed;  // pause: the library's wait, passed through untimed
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: drive_list_split FIGURES\n";
        return 2;
    }
    // The library and its files where sealcore-demo finds them: the folder
    // above this one.
    const fs::path programs = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
    setenv("OUR_PROGRAM_DIR", programs.c_str(), 0);
    platform::registerSimulatedBackends(timedBackends());

    void* handle = dlopen((programs / "libSealcore.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::cerr << "drive_list_split: " << dlerror() << "\n";
        return 1;
    }
    using Factory = sealcore::InterfaceClass* (*)();
    auto factory = reinterpret_cast<Factory>(dlsym(handle, "getInstance"));
    sealcore::InterfaceClass* device = factory ? factory() : nullptr;
    if (!device) {
        std::cerr << "drive_list_split: no device object\n";
        return 1;
    }
    std::cout << "device interface version " << device->getVersion() << "\n";
    const auto start = Clock::now();
    const std::string listing = device->getLocalDiskInfo();
    const double listMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::cout << "--- getLocalDiskInfo\n" << listing << "\n";

    FILE* figures = fopen(argv[1], "w");
    if (!figures) {
        perror(argv[1]);
        return 1;
    }
    fprintf(figures, "list_ms %.6f simulator_ms %.6f simulator_calls %lld\n", listMs,
            double(insideNanos.load()) / 1e6, static_cast<long long>(insideCalls.load()));
    return fclose(figures) == 0 ? 0 : 1;
}
