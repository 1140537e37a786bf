/*
 * Provides drivesim_platform_backends, which the registration finds through dlsym, filling
 * SimulatedBackends with the six simulated entry points in field order.
 */
#include "drivesim/platform_backends.h"
#include "sim_backend.h"

namespace drivesim {

platform::SimulatedBackends platformBackends() {
    return {platform::makeSimStorage, platform::makeSimEnumeration, platform::makeSimDeviceWatch,
            platform::makeSimMedium,  platform::simPause,           platform::simSteadyNow};
}

}  // namespace drivesim

void drivesim_platform_backends(platform::SimulatedBackends* out) {
    *out = drivesim::platformBackends();
}
