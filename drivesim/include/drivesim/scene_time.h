// The time of a scene of simulated drives. Real by default: a wait of the
// libraries (an erase's settle time, a retry gap) and a drive delay injected
// by a fault take their time, through the simulator's sleeper
// (setDefaultSleeper). A scene may ask for simulated time instead: then those
// waits pass at once in every process that works on the scene, and the steady
// clock the libraries read moves on by them. Real drives never see this: it
// is served only while DRIVESIM_ROOT names the scene.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace drivesim {

enum class SceneTime { Real, Simulated };

// Recorded in the scene's folder, so every process (and every copy of the
// simulator a library carries) sees it; false with *error when it cannot be.
bool setSceneTime(const std::filesystem::path& root, SceneTime time, std::string* error = nullptr);
SceneTime sceneTime(const std::filesystem::path& root);

// A wait in the scene's time.
void sceneSleep(const std::filesystem::path& root, std::chrono::milliseconds duration);

// This process's steady clock in its scenes' time: the real clock plus every
// wait that passed in simulated time.
std::chrono::steady_clock::time_point sceneNow();

}  // namespace drivesim
