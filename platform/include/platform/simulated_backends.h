// The seam where simulated drives plug in under the platform's services. The
// platform layer does not carry them: a program that does registers them once
// (drivesim's registration object does it as the program starts). While
// DRIVESIM_ROOT names a folder, storage, enumeration, device watch and the
// file layer's medium checks come from the registered backends; without any,
// those services fail with ENOTSUP and say why.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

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
};

// Replaces what was registered before (for this copy of the platform layer).
void registerSimulatedBackends(SimulatedBackends backends);

}  // namespace platform
