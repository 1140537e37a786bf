#include "sync_state.h"

#include <unistd.h>

#include <chrono>
#include <memory>
#include <vector>

#include "workers.h"

namespace dirsync {

namespace {

// A child process has none of its parent's threads, and maybe a lock one of
// them held: its copy of the parent's pool is left alone, neither used nor
// ended. It stays reachable, so a leak check does not count it.
void leaveParentsPool(std::unique_ptr<Workers>& pool, int startedBy) {
    static auto* const left = new std::vector<Workers*>;
    if (pool && startedBy != ::getpid()) left->push_back(pool.release());
}

}  // namespace

SyncState::SyncState() = default;
SyncState::~SyncState() {
    leaveParentsPool(workers_, workersPid_);
}

Workers& SyncState::workers() {
    leaveParentsPool(workers_, workersPid_);
    if (!workers_) {
        workers_ = std::make_unique<Workers>(Workers::defaultCount());
        workersPid_ = ::getpid();
    }
    return *workers_;
}

void SyncState::resetProgress() {
    itemsDone = 0;
    bytesDone = 0;
    remainingSeconds = 0;
    startNs = kNotTaken;
    totalGrowth = 0;
}

int64_t SyncState::now() const {
    if (clockNs) return clockNs();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CallWorkers::drain() {
    if (pool_) pool_->drain();
}

}  // namespace dirsync
