// A folder's file copies, started ahead of the walk and run on the pool into
// temporary files; the walk takes their results in its own order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "entry_facts.h"
#include "platform/file_tree.h"
#include "sync_state.h"

namespace dirsync {

class Workers;

// One file copy.
struct CopyJob {
    enum State { Queued, Running, Done, Cancelled };
    CopyJob(const std::string& n, const platform::EntryStat& m) : name(n), mine(m) {}
    std::atomic<int> state{Queued};
    const std::string name;
    const platform::EntryStat mine;
    int err = 0;
    std::string temp;
    uint64_t copied = 0;
    platform::CopySide failedAt = platform::CopySide::None;
};

// A folder's copies in the walk's order. A runner on the pool takes them one
// by one, without a hand-off per file; the walk takes the one it waits for
// when the runner has not, and helps with later ones while it waits.
struct FolderCopies {
    // stop: the pass's stop flag (SyncState::stop); a copy under way ends on it.
    // inOrder: set when the pass's copies run only as the walk reaches them.
    FolderCopies(FolderPtr s, FolderPtr d, const TargetRules& rules, const SyncFault& f,
                 const std::atomic<char>& stopFlag, const std::atomic<bool>& inOrder,
                 std::filesystem::path path)
        : src(std::move(s)),
          dst(std::move(d)),
          times(rules.times()),
          holesAsZeros(rules.holesAsZeros()),
          fault(f),
          stop(stopFlag),
          inOrder(inOrder),
          here(std::move(path)) {}
    const FolderPtr src;
    const FolderPtr dst;
    const platform::TimeKeeping times;
    const bool holesAsZeros;
    const SyncFault& fault;
    const std::atomic<char>& stop;
    const std::atomic<bool>& inOrder;
    const std::filesystem::path here;  // the folder's path in the source tree
    std::deque<CopyJob> jobs;          // their addresses stay put
    std::atomic<size_t> next{0};
    std::atomic<size_t> finished{0};  // by runners
    size_t handed = 0;                // jobs whose results the walk has taken (its thread only)

    // Starts the runners of copies on the pool: one, and one more per so many
    // bytes to copy.
    static void start(const std::shared_ptr<FolderCopies>& copies, Workers& pool);
    // Runs job unless it has been taken already; true when this call ran it.
    bool run(CopyJob& job);
    // Runs the next copy nobody has taken; false when none is left, or
    // when copies run in the walk's order only.
    bool runNext(Workers& pool);
    // Runs job here unless a runner has taken it, else waits for it: the walk
    // does not copy beside the runner, into the same folder.
    void waitFor(CopyJob& job, Workers& pool);
    // Cancels the copies not yet started and removes the ones not yet handed on.
    void abandon(Workers& pool);
    // Makes the copies not yet handed on (but the one at skip) that hold a
    // temporary, or that found no room, wait to be run again: their room is
    // free for the copy the walk waits for.
    void giveBackRoom(Workers& pool, const CopyJob* skip);
};

}  // namespace dirsync
