// Finished copies wait under their temporary names until their data is on the
// device; only then are they renamed into place. A crash or an unplugged drive
// therefore leaves the old target or a whole copy with the source's time, never
// a short file that a later run would take as current. A thread flushes the
// copies queued so far whenever its last flush is done, so the device writes
// while the walk copies; a second thread renames each flushed batch while the
// next one is flushed. A failure that ends the pass ends the placing too:
// nothing after it in the walk's order is placed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_tree.h"
#include "sync_state.h"

namespace dirsync {

class CommitQueue {
  public:
    // A copy that was not placed, or placed without its time: the entry it
    // copies (its path in the source tree) and the errno. The data of a
    // flush that failed (on its file system as a whole) is named by the
    // first copy of its batch, where the copies not placed begin.
    struct Failure {
        std::filesystem::path entry;
        int err = 0;
        bool ends = false;  // the pass ends here; nothing after it is placed
    };
    // What the placing met since the last look: the failures in the walk's
    // order, and how many copies queued were not placed (those failed
    // among them), which were counted done when queued.
    struct Outcome {
        std::vector<Failure> failures;
        int notPlaced = 0;
    };

    // fault: for tests, failures at the flush and the rename of an entry.
    explicit CommitQueue(const SyncFault& fault) : fault_(fault) {}
    ~CommitQueue();
    CommitQueue(const CommitQueue&) = delete;
    CommitQueue& operator=(const CommitQueue&) = delete;

    // Queues a finished copy of entry. Waits while the copies not yet placed
    // hold too many folders open.
    // mtimeNs: the last-write time the copy was given, which it keeps when
    // placed (fusefat gives a renamed file the time of the rename); it is
    // read back after the rename unless the target is known to keep it.
    void add(const std::shared_ptr<platform::Folder>& folder, std::string temp, std::string name,
             int64_t mtimeNs, bool renameKeepsTime, std::filesystem::path entry);
    // What the placing met since the last call.
    Outcome taken();
    // Places everything queued.
    void finish();

  private:
    struct Pending {
        std::shared_ptr<platform::Folder> folder;
        std::string temp;
        std::string name;
        int64_t mtimeNs = 0;
        bool renameKeepsTime = false;
        std::filesystem::path entry;
    };
    struct Batch {
        std::vector<Pending> copies;
        int folders = 0;  // runs of one folder's copies, each holding it open
        int flushErr = 0;
    };

    void flushLoop();
    void placeLoop();
    // Waits until the data of the batch is on its devices: the errno if not.
    int flush(const Batch& batch) const;
    // Renames the copies into place, with their times, unless the pass has
    // ended; one that fails is removed, as are those not placed.
    void place(const Batch& batch, Outcome& out);

    std::mutex mutex_;
    std::condition_variable toFlush_;     // the flusher waits for copies
    std::condition_variable toPlace_;     // the renaming thread waits for flushed ones
    std::condition_variable placedSome_;  // add() waits for folders to close
    Batch queued_;                        // to be flushed
    std::deque<Batch> flushed_;           // to be renamed, oldest first
    const platform::Folder* lastFolder_ = nullptr;
    int held_ = 0;  // folder runs of the copies not yet placed
    Outcome taken_;
    // Set by the placer where the pass ends; from then on nothing is flushed.
    std::atomic<bool> ended_{false};
    const SyncFault& fault_;
    bool closing_ = false;
    bool flushEnded_ = false;
    std::thread flusher_;
    std::thread placer_;
};

}  // namespace dirsync
