/*
 * Routes every device pause through one process-wide sleeper guarded by gMutex; with none set, the
 * thread really sleeps.
 */
#include "device_sleep.h"

#include <mutex>
#include <thread>

namespace {
std::mutex gMutex;
DeviceSleeper gSleeper;
}  // namespace

void DeviceSleep(std::chrono::milliseconds duration) {
    DeviceSleeper sleeper;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        // Copied under the lock and called outside it, so a long or replacing sleeper does not
        // hold up other threads.
        sleeper = gSleeper;
    }
    if (sleeper) {
        sleeper(duration);
    } else {
        std::this_thread::sleep_for(duration);
    }
}

DeviceSleeper SetDeviceSleeper(DeviceSleeper sleeper) {
    std::lock_guard<std::mutex> lock(gMutex);
    std::swap(gSleeper, sleeper);
    return sleeper;
}
