// Whether a flag ever goes up while a call runs, even for a moment: a watcher
// thread polls it without pause while the call is made again and again.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

// True once flag() was seen true. The call is repeated until the watcher has
// polled often while a call was under way (minOverlaps polls); a machine too
// busy to run both at once ends the watch at the deadline with what it saw,
// so the watch never hangs and never reports a flag that stayed down.
inline bool FlagSeenDuring(const std::function<bool()>& flag, const std::function<void()>& call,
                           int minOverlaps = 2000,
                           std::chrono::milliseconds deadline = std::chrono::seconds(3)) {
    std::atomic<bool> done{false};
    std::atomic<bool> inCall{false};
    std::atomic<bool> seen{false};
    std::atomic<int> overlaps{0};
    std::thread watcher([&] {
        while (!done) {
            const bool during = inCall;
            if (flag()) seen = true;
            if (during && inCall) ++overlaps;
        }
    });
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!seen && overlaps < minOverlaps && std::chrono::steady_clock::now() < end) {
        inCall = true;
        call();
        inCall = false;
    }
    done = true;
    watcher.join();
    return seen;
}
