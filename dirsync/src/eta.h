// The estimate of a copy pass's remaining time, from its speed so far.
#pragma once

#include <cstdint>

namespace dirsync {

// Seconds left at the current speed; -1 while the speed is not yet known.
int remainingSecondsFor(uint64_t totalBytes, uint64_t bytesDone, int64_t elapsedNs);

}  // namespace dirsync
