// The plugin's time: a steady clock for elapsed times, the wall clock for
// stored times, and the pauses of its loops, which end at once when the plugin
// is torn down. Tests hand in their own, so a 5-second wait is instant.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

class PluginClock {
  public:
    virtual ~PluginClock() = default;
    virtual int64_t nowMs() = 0;    // steady milliseconds, for durations
    virtual int64_t epochMs() = 0;  // milliseconds since 1970-01-01 UTC
    // Waits for the duration; false when it ended early because of wake().
    virtual bool pause(std::chrono::milliseconds duration) = 0;
    // Ends the pauses under way and every later one at once.
    virtual void wake() = 0;
};

std::shared_ptr<PluginClock> makeSystemClock();
