// The synchronisation walk behind the exports, on a state object of its own so
// tests can give it a clock and run independent walks.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "count_memory.h"
#include "dirsync/mirrorwell.h"

namespace dirsync {

class Workers;

// Process-wide in the library; one run at a time uses it.
struct SyncState {
    static constexpr int64_t kNotTaken = INT64_MIN;

    std::atomic<char> stop{0};
    std::atomic<int> itemsDone{0};
    std::atomic<uint64_t> bytesDone{0};
    std::atomic<int> remainingSeconds{0};
    std::atomic<int64_t> startNs{kNotTaken};
    std::function<int64_t()> clockNs;  // monotonic; the steady clock when empty
    // What the last copy pass passed over (the first kSyncSkippedListed), and
    // how many in all; written by the pass on its caller's thread.
    std::vector<SyncSkippedEntry> skipped;
    int skippedCount = 0;
    // What the count passes saw, until their copy passes.
    CountMemory counted;

    SyncState();
    ~SyncState();

    // A new run: progress and the estimate's start time begin again.
    void resetProgress();
    int64_t now() const;
    // The threads of the calls, kept from one call to the next.
    Workers& workers();

  private:
    std::unique_ptr<Workers> workers_;
    int workersPid_ = 0;  // the process that started it
};

// Seconds left at the current speed; -1 while the speed is not yet known.
int remainingSecondsFor(uint64_t totalBytes, uint64_t bytesDone, int64_t elapsedNs);

// Windows error code for an errno value (never 0).
int windowsErrorFor(int err, bool aboutFile);

int syncTree(SyncState& state, int itemId, const std::filesystem::path& source,
             const std::filesystem::path& target, bool countOnly, int* totalItems,
             uint64_t* totalBytes, const SyncProgressCallback& progress);

}  // namespace dirsync
