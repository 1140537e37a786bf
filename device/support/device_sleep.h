// The pauses of the device routines (retry gaps, settle times) go through one
// replaceable sleeper, so tests count them instead of waiting.
#pragma once

#include <chrono>
#include <functional>

using DeviceSleeper = std::function<void(std::chrono::milliseconds)>;

void DeviceSleep(std::chrono::milliseconds duration);
// nullptr restores the real sleep. Returns the previous sleeper.
DeviceSleeper SetDeviceSleeper(DeviceSleeper sleeper);
