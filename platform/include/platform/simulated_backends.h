// The seam where simulated drives plug in under the platform's services. The
// platform layer does not carry them: a program that does registers them once
// (drivesim's registration object does it as the program starts). While
// DRIVESIM_ROOT names a folder, storage, enumeration, device watch, the file
// layer's medium checks and the waits (waits.h) come from the registered
// backends; without any, the drive services fail with ENOTSUP and say why,
// and the waits are the system's.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "bytes/export.h"
#include "platform/device_watch.h"
#include "platform/enumeration.h"
#include "platform/medium.h"
#include "platform/status.h"
#include "platform/storage.h"

namespace platform {

struct SimulatedBackends {
    using Root = std::filesystem::path;
    std::function<Result<std::unique_ptr<StorageBackend>>(const Root&)> storage;
    std::function<Result<std::unique_ptr<EnumerationBackend>>(const Root&)> enumeration;
    std::function<Result<std::unique_ptr<DeviceWatch>>(const Root&)> deviceWatch;
    // The medium of a path on a simulated volume; nullptr elsewhere.
    std::function<std::shared_ptr<const Medium>(const Root&, const std::filesystem::path&)> medium;
    // The waits of the libraries in the scene's time.
    std::function<void(const Root&, std::chrono::milliseconds)> pause;
    std::function<std::chrono::steady_clock::time_point(const Root&)> steadyNow;
};

// Replaces what was registered before.
OUR_PLATFORM_API void registerSimulatedBackends(SimulatedBackends backends);

}  // namespace platform
