// Whether a simulated drive has stayed plugged in since a handle was opened on
// it. A pulled USB disk fails every handle opened before the pull, also after
// it is plugged in again; the platform layer's simulated backends and file
// layer ask this before each operation on a simulated disk or volume.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

namespace drivesim {

class PullCounter;

class PlugWatch {
  public:
    // Watches the drive in driveFolder from now on; nullptr when it is no drive.
    static std::shared_ptr<const PlugWatch> open(const std::filesystem::path& driveFolder);
    // Watches the drive under root whose mounted volume holds path; nullptr
    // when path lies on no simulated volume.
    static std::shared_ptr<const PlugWatch> ofVolumePath(const std::filesystem::path& root,
                                                         const std::filesystem::path& path);
    ~PlugWatch();
    PlugWatch(const PlugWatch&) = delete;
    PlugWatch& operator=(const PlugWatch&) = delete;

    // False once the drive has been pulled (detached, pulled by a fault, or
    // removed) since the watch began.
    bool present() const;

  private:
    friend class Drive;  // watches on the counter its drive has mapped already
    PlugWatch(std::shared_ptr<const PullCounter> counter, uint64_t start);
    std::shared_ptr<const PullCounter> counter_;
    uint64_t start_;
};

}  // namespace drivesim
