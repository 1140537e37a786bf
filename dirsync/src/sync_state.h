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

// The steps of a pass at which a test may make one entry's handling fail
// (SyncState::fault), each on its side.
enum class SyncStep {
    ReadSource,      // opening or reading a source file: the source's side
    ListSource,      // listing a source folder: the source's side
    WriteTemporary,  // making, writing or timing a copy's temporary file: the target's
    Flush,           // waiting for the temporaries' data to be on the device: the target's
    Place,           // renaming a temporary into place: the target's
    MakeFolder,      // making a folder in the target: the target's
};

// The errno with which a step fails at the entry at a path of the source
// tree, 0 to let it go on.
using SyncFault = std::function<int(SyncStep, const std::filesystem::path&)>;

// Process-wide in the library; one run at a time uses it.
struct SyncState {
    static constexpr int64_t kNotTaken = INT64_MIN;

    std::atomic<char> stop{0};
    std::atomic<int> itemsDone{0};
    std::atomic<uint64_t> bytesDone{0};
    std::atomic<int> remainingSeconds{0};
    std::atomic<int64_t> startNs{kNotTaken};
    std::function<int64_t()> clockNs;  // monotonic; the steady clock when empty
    // For tests: failures at the steps of a pass, before the step is taken;
    // what a real file system cannot be made to answer for one entry.
    SyncFault fault;
    // What the copy passes of a run did beyond the total their count passes
    // found (files made or changed since): the total reported grows by it,
    // so that the items done never pass it.
    std::atomic<int> totalGrowth{0};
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
