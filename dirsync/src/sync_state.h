// The synchronisation's state across calls: the stop flag, the progress and
// its estimate, what the last copy pass passed over, what the count passes
// saw, and the pool of threads; and the pool as one call uses it.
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
    // For tests: the errno with which the target fails the copy of the file
    // at this path of the source tree before it begins, 0 to let it go on;
    // what a real file system cannot be made to answer for one file.
    std::function<int(const std::filesystem::path&)> copyFault;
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

// The state's pool as one call uses it: taken at the call's first use, so a
// call that needs no thread starts none, and drained at its end.
class CallWorkers {
  public:
    explicit CallWorkers(SyncState& state) : state_(state) {}
    Workers& get() {
        if (!pool_) pool_ = &state_.workers();
        return *pool_;
    }
    // Returns once nothing of this call runs on; at once when it used no thread.
    void drain();

  private:
    SyncState& state_;
    Workers* pool_ = nullptr;
};

}  // namespace dirsync
