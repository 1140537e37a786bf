// Counts the disks the library opens, per drive number, on the simulated
// backends: registered for the life of the object, the plain ones after.
#pragma once

#include <filesystem>
#include <map>
#include <memory>

#include "drivesim/platform_backends.h"
#include "platform/simulated_backends.h"
#include "platform/storage.h"

namespace devicetest {

// Wraps the simulated storage backend so that each openDisk call adds one to a count kept per
// drive number. Copies are deleted because the registered lambda captures this, so a copy would
// count nothing of its own.
class CountedDiskOpens {
  public:
    CountedDiskOpens() {
        platform::SimulatedBackends counting = drivesim::platformBackends();
        // Each storage the platform asks for is built from the plain simulated backend and then
        // wrapped; a failed inner result is returned as it is, unwrapped.
        counting.storage = [this](const std::filesystem::path& root) {
            auto inner = drivesim::platformBackends().storage(root);
            if (!inner) return inner;
            return platform::Result<std::unique_ptr<platform::StorageBackend>>::of(
                std::make_unique<Storage>(std::move(inner.value), opens_));
        };
        platform::registerSimulatedBackends(counting);
    }
    // Putting the plain backends back stops later storages from reaching this object after it is
    // gone.
    ~CountedDiskOpens() { platform::registerSimulatedBackends(drivesim::platformBackends()); }
    CountedDiskOpens(const CountedDiskOpens&) = delete;
    CountedDiskOpens& operator=(const CountedDiskOpens&) = delete;

    // Opens of each drive number so far.
    const std::map<int, int>& byDrive() const { return opens_; }
    // Sums the counts of all drives, e.g. {0: 2, 3: 1} gives 3.
    int total() const {
        int n = 0;
        for (const auto& [number, count] : opens_) n += count;
        return n;
    }

  private:
    class Storage final : public platform::StorageBackend {
      public:
        Storage(std::unique_ptr<platform::StorageBackend> inner, std::map<int, int>& opens)
            : inner_(std::move(inner)), opens_(opens) {}
        platform::Result<std::unique_ptr<platform::StorageDevice>> openDisk(
            int number, platform::Access access) override {
            // The count rises before the inner open, so an open that fails is counted too;
            // operator[] starts a drive not seen before at zero.
            ++opens_[number];
            return inner_->openDisk(number, access);
        }
        platform::Result<std::unique_ptr<platform::StorageDevice>> openVolume(
            const std::filesystem::path& mountPoint, platform::Access access) override {
            return inner_->openVolume(mountPoint, access);
        }

      private:
        std::unique_ptr<platform::StorageBackend> inner_;
        std::map<int, int>& opens_;
    };

    std::map<int, int> opens_;
};

}  // namespace devicetest
