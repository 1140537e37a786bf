// What the walk has passed and not yet handed on, in the walk's order:
// progress reports, entries passed over, and copies, which finish on the
// pool while the walk goes on with the folders after theirs. A copy handed
// on is committed (commit_queue.h) and counted in the progress, until it
// turns out not placed. A failure met at any step of an entry, the walk's,
// a copy's or its commit's, is judged by one rule (judge(), entry_facts.h):
// it passes the entry over, named, or ends the pass there.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>

#include "commit_queue.h"
#include "dirsync/mirrorwell.h"
#include "folder_copies.h"
#include "platform/status.h"
#include "sync_state.h"

namespace dirsync {

class CopyOutcomes {
  public:
    // root: the source folder's path, for what ends the pass at no one entry.
    // A count pass (countOnly) names no entry it ends at.
    CopyOutcomes(SyncState& state, int itemId, const int* totalItems, const uint64_t* totalBytes,
                 const SyncProgressCallback& progress, CallWorkers& pool,
                 const std::filesystem::path& root, bool countOnly)
        : state_(state),
          itemId_(itemId),
          totalItems_(totalItems),
          totalBytes_(totalBytes),
          progress_(progress),
          pool_(pool),
          root_(root),
          countOnly_(countOnly),
          commits_(state.fault) {}
    CopyOutcomes(const CopyOutcomes&) = delete;
    CopyOutcomes& operator=(const CopyOutcomes&) = delete;

    // Progress reported `times` times, once what the walk passed before is handed on.
    platform::Status report(int times);
    // A folder made in the target: an item done.
    platform::Status made();
    // An entry of the source passed over, named by its path there.
    platform::Status passOver(std::filesystem::path path, SyncSkipReason reason, int err);
    // A failure the walk meets at the entry at, on side (source: the folder
    // read from there), judged: the entry passed over, named (a count pass
    // names nothing), or the pass ended there (check()).
    platform::Status met(const std::filesystem::path& at, int err, platform::CopySide side,
                         const platform::Folder* source, bool aboutFile);
    // A folder's copies start on the pool; the estimate's clock starts with the run's first.
    void start(const std::shared_ptr<FolderCopies>& copies);
    // A copy of them, handed on in its turn.
    void copy(FolderCopies* copies, CopyJob* job);

    // Whether anything waits to be handed on.
    bool waiting() const { return !pending_.empty(); }
    // Hands on, in order, what the walk passed and is finished; waits for
    // copies while more than `folders` folders have some not yet handed on.
    platform::Status settle(size_t folders);
    // A failure the walk meets (an errno value) at the entry at ends the
    // pass after what it passed before has been handed on, as if it had
    // waited for each copy on its way; a failure among those comes first.
    // A stop that leaves some of it unfinished ends the pass unnamed instead.
    platform::Status check(int err, bool aboutFile, const std::filesystem::path& at);
    // The pass ends at the entry at (the source folder when at is empty) on
    // the failure err (errno), named with it: the Windows code the exports
    // answer. One end is named, the first met, but for one met in placing a
    // copy (placing) after the walk's: that copy was handed on before
    // whatever the walk ended at, so the backup stopped there.
    platform::Status end(const std::filesystem::path& at, int err, bool aboutFile,
                         bool placing = false);
    // At the pass's end: what a stop or a failure left unfinished goes, and
    // the copies handed on are placed, as whole files; what their placing
    // met is judged.
    platform::Status finish();
    // Set once the target had no room for a copy: copies run only as the
    // walk reaches them, so no temporary stands beside another.
    const std::atomic<bool>& inOrder() const { return inOrder_; }

  private:
    struct Pending {
        enum Kind { Report, Made, Skip, Copy };
        explicit Pending(Kind k, int t = 0) : kind(k), times(t) {}
        Kind kind;
        int times;                   // Report
        std::filesystem::path path;  // Skip
        SyncSkipReason reason = kSyncSkipUnreadable;
        int err = 0;
        FolderCopies* copies = nullptr;  // Copy; held by the folders in flight
        CopyJob* job = nullptr;
    };

    // What the walk passed is handed on at once when nothing before it waits.
    platform::Status handOn(Pending p);
    platform::Status handle(Pending& p);
    platform::Status handleCopy(FolderCopies& copies, CopyJob& job);
    // A copy the target had no room for: the room that copies not yet
    // placed over older ones, or made ahead, would give is freed, and the
    // copy is made again.
    platform::Status makeRoom(FolderCopies& copies, CopyJob& job);
    // What the commits met since the last look: the failures, and the copies
    // not placed taken off the items done; reported also when the items done
    // changed otherwise (doneChanged).
    platform::Status placed(bool doneChanged = false);
    // An entry passed over at the time it is handed on; listed before the
    // entry the pass ended at, which stays last.
    void list(SyncSkippedEntry entry);
    // Drops what was not handed on: copies not started are cancelled, and
    // those finished are removed. Answers how many folders it held that
    // the walk has made.
    int discard();
    void notify(int times);

    SyncState& state_;
    const int itemId_;
    const int* const totalItems_;
    const uint64_t* const totalBytes_;
    const SyncProgressCallback& progress_;
    CallWorkers& pool_;
    const std::filesystem::path& root_;
    const bool countOnly_;
    // Where the end named was met: by the walk, or in placing a copy.
    enum class Named { Nothing, Walk, Placing };
    Named named_ = Named::Nothing;
    std::atomic<bool> inOrder_{false};
    std::deque<Pending> pending_;
    std::deque<std::shared_ptr<FolderCopies>> inFlight_;  // in the walk's order
    CommitQueue commits_;
};

}  // namespace dirsync
