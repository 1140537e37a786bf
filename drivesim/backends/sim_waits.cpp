// The libraries' waits served in the scene's time (drivesim/scene_time.h).
#include "drivesim/scene_time.h"
#include "sim_backend.h"

namespace platform {

void simPause(const std::filesystem::path& root, std::chrono::milliseconds duration) {
    drivesim::sceneSleep(root, duration);
}

std::chrono::steady_clock::time_point simSteadyNow(const std::filesystem::path&) {
    return drivesim::sceneNow();
}

}  // namespace platform
