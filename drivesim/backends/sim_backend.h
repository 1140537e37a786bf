// Entry points of the simulated backends (sim_*.cpp, on the drive simulator's
// engine), the platform's interfaces served from simulated drives. The
// registration hands them to the platform layer's seam; root is the folder
// DRIVESIM_ROOT names, and the backends see exactly the drives under it.
// Each returns a failure status (never a null value) when root cannot be used.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "platform/device_watch.h"
#include "platform/enumeration.h"
#include "platform/medium.h"
#include "platform/status.h"
#include "platform/storage.h"

namespace platform {

Result<std::unique_ptr<StorageBackend>> makeSimStorage(const std::filesystem::path& root);
Result<std::unique_ptr<EnumerationBackend>> makeSimEnumeration(const std::filesystem::path& root);
Result<std::unique_ptr<DeviceWatch>> makeSimDeviceWatch(const std::filesystem::path& root);
// The simulated drive whose volume holds path; nullptr when none does.
std::shared_ptr<const Medium> makeSimMedium(const std::filesystem::path& root,
                                            const std::filesystem::path& path);
// The libraries' waits in the scene's time.
void simPause(const std::filesystem::path& root, std::chrono::milliseconds duration);
std::chrono::steady_clock::time_point simSteadyNow(const std::filesystem::path& root);

}  // namespace platform
