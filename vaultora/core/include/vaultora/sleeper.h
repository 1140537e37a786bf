// The tool's pauses, injected so that tests wait no real time.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "platform/waits.h"

namespace vaultora {

inline void RealSleep(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

}  // namespace vaultora
