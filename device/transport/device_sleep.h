// The pauses of the device routines (retry gaps, settle times): the
// platform's (real time on real drives; a simulated scene may let them pass
// in simulated time), unless a test replaced them to count them instead.
// Operation objects take a sleeper of their own; this is their default.
#pragma once

#include <chrono>
#include <functional>

#include "platform/waits.h"

namespace sealcore {

void DeviceSleep(std::chrono::milliseconds duration);
// nullptr restores the platform's pause. Returns the previous sleeper.
platform::Sleeper SetDeviceSleeper(platform::Sleeper sleeper);

}  // namespace sealcore
