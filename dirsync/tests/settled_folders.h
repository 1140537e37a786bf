// Test helper: folders written just now may change again within the file
// system's time step unseen, so the count pass keeps nothing of them; this
// waits until those written before the call are older than that.
#pragma once

#include <chrono>
#include <thread>

#include "dirsync/src/count_memory.h"

inline void waitUntilFoldersSettle() {
    const auto until = std::chrono::system_clock::now() +
                       std::chrono::nanoseconds(dirsync::CountMemory::kSettledNs) +
                       std::chrono::milliseconds(10);
    while (std::chrono::system_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
