// Linked as an object into each program and library that carries simulated
// drives: registers the simulated backends with that program's platform layer
// as it starts.
#include "platform/simulated_backends.h"
#include "sim_backend.h"

namespace {

const bool kRegistered = [] {
    platform::registerSimulatedBackends({platform::makeSimStorage, platform::makeSimEnumeration,
                                         platform::makeSimDeviceWatch, platform::makeSimMedium});
    return true;
}();

}  // namespace
