// The pauses and the steady clock of the libraries' waits: settle times,
// retry gaps, timed runs. On real drives they are the system's own. While
// simulated drives stand in ($DRIVESIM_ROOT) the simulator serves them, so a
// scene may let the waits pass in simulated time (drivesim/scene_time.h).
#pragma once

#include <chrono>
#include <functional>

#include "bytes/export.h"

namespace platform {

// An injected pause, the one type of it: what an operation that waits takes,
// so that a test lets the time pass at once (or counts it).
using Sleeper = std::function<void(std::chrono::milliseconds)>;

OUR_PLATFORM_API void pause(std::chrono::milliseconds duration);

// Read by the code that times its own waits (how long a run has lasted).
OUR_PLATFORM_API std::chrono::steady_clock::time_point steadyNow();

}  // namespace platform
