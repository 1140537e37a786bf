/*
 * Estimates seconds left by dividing the bytes still to copy by the whole bytes per second reached
 * so far.
 */
#include "eta.h"

#include <climits>

namespace dirsync {

int remainingSecondsFor(uint64_t totalBytes, uint64_t bytesDone, int64_t elapsedNs) {
    if (elapsedNs <= 0) return -1;
    // Whole bytes per second, fraction dropped.
    unsigned __int128 speed = static_cast<unsigned __int128>(bytesDone) * 1'000'000'000u /
                              static_cast<uint64_t>(elapsedNs);
    // Under one byte a second, as 1 byte in 2 s, counts as unknown instead of dividing by zero.
    if (speed == 0) return -1;
    uint64_t left = totalBytes > bytesDone ? totalBytes - bytesDone : 0;
    unsigned __int128 seconds = left / speed;
    return seconds > INT_MAX ? INT_MAX : static_cast<int>(seconds);
}

}  // namespace dirsync
