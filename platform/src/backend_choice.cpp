// Picks the backends: simulated drives under $DRIVESIM_ROOT, else Linux.
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <thread>

#include "discovery/device_watch_linux.h"
#include "discovery/enumeration_linux.h"
#include "platform/device_watch.h"
#include "platform/enumeration.h"
#include "platform/simulated_backends.h"
#include "platform/storage.h"
#include "platform/waits.h"
#include "storage/storage_linux.h"

namespace platform {
namespace {

// Function-local, so a registration made while the program starts finds it
// constructed.
SimulatedBackends& registered() {
    static SimulatedBackends backends;
    return backends;
}

Status notCarried() {
    return Status::failure(ENOTSUP,
                           "DRIVESIM_ROOT is set, but this program carries no simulated drives");
}

std::optional<std::filesystem::path> simRoot() {
    const char* root = std::getenv("DRIVESIM_ROOT");
    // An empty DRIVESIM_ROOT counts as unset, so the Linux backends are used.
    if (!root || !*root) return std::nullopt;
    return std::filesystem::path(root);
}

// Stands in when the chosen backend cannot be had, so every call reports why.
class UnavailableStorage final : public StorageBackend {
  public:
    // Every open returns a copy of why_, so callers see the same code and message that explained
    // the backend choice.
    explicit UnavailableStorage(Status why) : why_(std::move(why)) {}
    Result<std::unique_ptr<StorageDevice>> openDisk(int, Access) override {
        return Result<std::unique_ptr<StorageDevice>>::failure(why_);
    }
    Result<std::unique_ptr<StorageDevice>> openVolume(const std::filesystem::path&,
                                                      Access) override {
        return Result<std::unique_ptr<StorageDevice>>::failure(why_);
    }

  private:
    Status why_;
};

class UnavailableEnumeration final : public EnumerationBackend {
  public:
    explicit UnavailableEnumeration(Status why) : why_(std::move(why)) {}
    Result<UsbTopology> usbTopology() override { return Result<UsbTopology>::failure(why_); }
    Result<std::vector<DiskInfo>> disks() override {
        return Result<std::vector<DiskInfo>>::failure(why_);
    }
    Result<std::vector<int>> systemDriveNumbers() override {
        return Result<std::vector<int>>::failure(why_);
    }
    Status ejectUsbDevice(const std::string&) override { return why_; }

  private:
    Status why_;
};

}  // namespace

void registerSimulatedBackends(SimulatedBackends backends) {
    // This replaces the whole set: a member left empty in backends turns its simulated service
    // off, and with DRIVESIM_ROOT set that service then reports ENOTSUP.
    registered() = std::move(backends);
}

std::unique_ptr<StorageBackend> makeStorageBackend() {
    // The environment is read on every call, so each openDisk or openVolume below builds a fresh
    // backend and sees a change of DRIVESIM_ROOT at once. With it set, the Linux backend is never
    // used: no factory gives ENOTSUP, a factory failure passes its status on, and a success with a
    // null backend becomes ENODEV.
    if (auto root = simRoot()) {
        if (!registered().storage) return std::make_unique<UnavailableStorage>(notCarried());
        auto sim = registered().storage(*root);
        // A Result converts to true only when ok; the pointer check catches a success that carries
        // no backend.
        if (sim && sim.value) return std::move(sim.value);
        return std::make_unique<UnavailableStorage>(
            sim.ok() ? Status::failure(ENODEV, "no simulated storage") : sim.status);
    }
    return makeLinuxStorage(linux_env::LinuxEnv::system());
}

Result<std::unique_ptr<StorageDevice>> openDisk(int driveNumber, Access access) {
    return makeStorageBackend()->openDisk(driveNumber, access);
}

Result<std::unique_ptr<StorageDevice>> openVolume(const std::filesystem::path& mountPoint,
                                                  Access access) {
    return makeStorageBackend()->openVolume(mountPoint, access);
}

std::unique_ptr<EnumerationBackend> makeEnumerationBackend() {
    // Same choice as makeStorageBackend, with the same three failure cases.
    if (auto root = simRoot()) {
        if (!registered().enumeration)
            return std::make_unique<UnavailableEnumeration>(notCarried());
        auto sim = registered().enumeration(*root);
        if (sim && sim.value) return std::move(sim.value);
        return std::make_unique<UnavailableEnumeration>(
            sim.ok() ? Status::failure(ENODEV, "no simulated enumeration") : sim.status);
    }
    return makeLinuxEnumeration(linux_env::LinuxEnv::system());
}

Result<UsbTopology> usbTopology() {
    return makeEnumerationBackend()->usbTopology();
}

Result<std::vector<DiskInfo>> listDisks() {
    return makeEnumerationBackend()->disks();
}

Status ejectUsbDevice(const std::string& id) {
    return makeEnumerationBackend()->ejectUsbDevice(id);
}

PcieLink pcieLink(const std::string& sysName) {
    return makeEnumerationBackend()->pcieLink(sysName);
}

// The lowest of the system's drive numbers, so {2, 0, 1} gives 0; -1 when the list cannot be read
// or is empty.
int systemDriveNumber() {
    auto numbers = makeEnumerationBackend()->systemDriveNumbers();
    if (!numbers || numbers.value.empty()) return -1;
    int lowest = numbers.value.front();
    for (int n : numbers.value) lowest = std::min(lowest, n);
    return lowest;
}

bool holdsRunningSystem(int driveNumber) {
    auto numbers = makeEnumerationBackend()->systemDriveNumbers();
    // A failed lookup reads as not holding the system.
    if (!numbers) return false;
    for (int n : numbers.value) {
        if (n == driveNumber) return true;
    }
    return false;
}

std::shared_ptr<const Medium> mediumOf(const std::filesystem::path& path) {
    // nullptr on real drives, and when the simulator registers no medium function.
    if (auto root = simRoot(); root && registered().medium) return registered().medium(*root, path);
    return nullptr;
}

void pause(std::chrono::milliseconds duration) {
    // With the simulator's pause the wait may pass in simulated time; otherwise the thread really
    // sleeps.
    if (auto root = simRoot(); root && registered().pause)
        return registered().pause(*root, duration);
    std::this_thread::sleep_for(duration);
}

std::chrono::steady_clock::time_point steadyNow() {
    // Falls back to the real steady clock when no simulated clock is registered, even with
    // DRIVESIM_ROOT set.
    if (auto root = simRoot(); root && registered().steadyNow) return registered().steadyNow(*root);
    return std::chrono::steady_clock::now();
}

Result<std::unique_ptr<DeviceWatch>> openDeviceWatch() {
    if (auto root = simRoot()) {
        if (!registered().deviceWatch)
            return Result<std::unique_ptr<DeviceWatch>>::failure(notCarried());
        auto sim = registered().deviceWatch(*root);
        // A success without a watch becomes ENODEV; a failed result is returned as the simulator
        // made it.
        if (sim && !sim.value)
            return Result<std::unique_ptr<DeviceWatch>>::failure(ENODEV, "no simulated watch");
        return sim;
    }
    return openLinuxDeviceWatch(linux_env::LinuxEnv::system());
}

}  // namespace platform
