// Linked as an object into each program and library that carries simulated
// drives: registers them with that program's platform layer as it starts.
#include "drivesim/platform_backends.h"

namespace {

const bool kRegistered = [] {
    platform::registerSimulatedBackends(drivesim::platformBackends());
    return true;
}();

}  // namespace
