// The platform's storage, enumeration, watch and medium services served from
// simulated drives: what drivesim_registration registers with a program's
// platform layer (tests may wrap them to watch what the libraries do).
#pragma once

#include "platform/simulated_backends.h"

namespace drivesim {

platform::SimulatedBackends platformBackends();

}  // namespace drivesim
