// Stand-in for the simulated backends until sim_*.cpp provide them; the
// simulator's change deletes this file.
#include <cerrno>

#include "sim_backend.h"

namespace platform {

namespace {
constexpr const char* kMissing = "simulated drives are not built into this program";
}

Result<std::unique_ptr<StorageBackend>> makeSimStorage(const std::filesystem::path&) {
    return Result<std::unique_ptr<StorageBackend>>::failure(ENOTSUP, kMissing);
}

Result<std::unique_ptr<EnumerationBackend>> makeSimEnumeration(const std::filesystem::path&) {
    return Result<std::unique_ptr<EnumerationBackend>>::failure(ENOTSUP, kMissing);
}

Result<std::unique_ptr<DeviceWatch>> makeSimDeviceWatch(const std::filesystem::path&) {
    return Result<std::unique_ptr<DeviceWatch>>::failure(ENOTSUP, kMissing);
}

}  // namespace platform
