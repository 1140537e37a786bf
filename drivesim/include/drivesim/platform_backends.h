// The platform's storage, enumeration, watch and medium services served from
// simulated drives: what the registration object (our_simulated_drives) hands
// to a program's platform layer (tests may wrap them to watch what the
// libraries do).
#pragma once

#include "platform/simulated_backends.h"

namespace drivesim {

platform::SimulatedBackends platformBackends();

}  // namespace drivesim

// The same, under a name the registration object finds in the loaded library.
extern "C" void drivesim_platform_backends(platform::SimulatedBackends* out);
