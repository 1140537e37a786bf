/*
 * Lets a simulator root run in real or simulated time, chosen by a marker file in the root. In
 * simulated time sceneSleep returns at once and adds the wait to a process-wide offset that
 * sceneNow adds to the steady clock, so waits still advance the time the scene reads; in real time
 * it calls a sleeper. The default sleeper can be replaced under a mutex, and a null one restores a
 * plain thread sleep.
 */
#include "drivesim/scene_time.h"

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "drivesim/drive.h"
#include "scene_clock.h"

namespace drivesim {
namespace fs = std::filesystem;

namespace {

// Its presence makes the scene's time simulated.
constexpr const char* kSimulatedTimeFile = ".simulated-time";

void realSleep(std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
}

std::mutex defaultSleeperMutex;
platform::Sleeper defaultSleeper = realSleep;

// One offset for the whole process, shared by every root in simulated time.
std::atomic<int64_t> simulatedNanoseconds{0};

}  // namespace

void setDefaultSleeper(platform::Sleeper sleeper) {
    std::lock_guard<std::mutex> guard(defaultSleeperMutex);
    defaultSleeper = sleeper ? std::move(sleeper) : platform::Sleeper(realSleep);
}

platform::Sleeper currentDefaultSleeper() {
    std::lock_guard<std::mutex> guard(defaultSleeperMutex);
    return defaultSleeper;
}

bool setSceneTime(const fs::path& root, SceneTime time, std::string* error) {
    std::error_code ec;
    const fs::path marker = root / kSimulatedTimeFile;
    if (time == SceneTime::Real) {
        fs::remove(marker, ec);
    } else if (!fs::exists(marker, ec)) {
        // The stream gives no error code, so the file's existence afterwards decides success.
        std::ofstream(marker) << "waits pass in simulated time\n";
        if (!fs::exists(marker, ec)) ec = std::make_error_code(std::errc::io_error);
    }
    if (ec && error) *error = "cannot set the time of " + root.string() + ": " + ec.message();
    return !ec;
}

SceneTime sceneTime(const fs::path& root) {
    std::error_code ec;
    return fs::exists(root / kSimulatedTimeFile, ec) ? SceneTime::Simulated : SceneTime::Real;
}

void sceneSleep(const fs::path& root, std::chrono::milliseconds duration) {
    sceneSleep(root, duration, currentDefaultSleeper());
}

void sceneSleep(const fs::path& root, std::chrono::milliseconds duration,
                const platform::Sleeper& real) {
    // Zero and negative waits do nothing in either mode.
    if (duration.count() <= 0) return;
    if (sceneTime(root) == SceneTime::Simulated) {
        // A 250 ms wait adds 250000000 nanoseconds to the offset.
        simulatedNanoseconds += std::chrono::nanoseconds(duration).count();
        return;
    }
    real(duration);
}

std::chrono::steady_clock::time_point sceneNow() {
    return std::chrono::steady_clock::now() + std::chrono::nanoseconds(simulatedNanoseconds.load());
}

}  // namespace drivesim
