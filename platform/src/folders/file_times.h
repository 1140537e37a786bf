// File times in nanoseconds since the epoch, as the held folder and the copy
// set and read them.
#pragma once

#include <time.h>

#include <cstdint>

namespace platform {

inline constexpr int64_t kSecond = 1'000'000'000;

inline int64_t toNs(const timespec& t) {
    return int64_t{t.tv_sec} * kSecond + t.tv_nsec;
}

inline timespec fromNs(int64_t ns) {
    int64_t sec = ns / kSecond;
    int64_t rest = ns % kSecond;
    if (rest < 0) {
        rest += kSecond;
        --sec;
    }
    timespec t{};
    t.tv_sec = static_cast<time_t>(sec);
    t.tv_nsec = static_cast<long>(rest);
    return t;
}

// Both times are always given: exfat-fuse ignores a call that leaves one as it is.
inline timespec nowOnTheClock() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

}  // namespace platform
