// The engine's side of the scene's time (scene_time.h): the sleeper drives
// start with, and a wait that a drive's own sleeper takes when time is real.
#pragma once

#include <chrono>
#include <filesystem>

#include "drivesim/drive.h"

namespace drivesim {

platform::Sleeper currentDefaultSleeper();

void sceneSleep(const std::filesystem::path& root, std::chrono::milliseconds duration,
                const platform::Sleeper& real);

}  // namespace drivesim
