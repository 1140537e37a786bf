/*
 * Sends each device pause through one replaceable sleeper kept under a mutex; DeviceSleep copies
 * it under the lock and calls it unlocked, otherwise it uses the platform's pause.
 */
#include "device_sleep.h"

#include <mutex>

#include "platform/waits.h"

namespace sealcore {

namespace {
std::mutex gMutex;
platform::Sleeper gSleeper;
}  // namespace

void DeviceSleep(std::chrono::milliseconds duration) {
    platform::Sleeper sleeper;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        sleeper = gSleeper;
    }
    if (sleeper) {
        sleeper(duration);
    } else {
        platform::pause(duration);
    }
}

platform::Sleeper SetDeviceSleeper(platform::Sleeper sleeper) {
    std::lock_guard<std::mutex> lock(gMutex);
    std::swap(gSleeper, sleeper);
    return sleeper;
}

}  // namespace sealcore
