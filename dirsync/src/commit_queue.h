// Finished copies wait under their temporary names until their data is on the
// device; only then are they renamed into place. A crash or an unplugged drive
// therefore leaves the old target or a whole copy with the source's time, never
// a short file that a later run would take as current. A thread flushes the
// copies queued so far whenever its last flush is done, so the device writes
// while the walk copies; a second thread renames each flushed batch while the
// next one is flushed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_tree.h"

namespace dirsync {

class CommitQueue {
  public:
    CommitQueue() = default;
    ~CommitQueue();
    CommitQueue(const CommitQueue&) = delete;
    CommitQueue& operator=(const CommitQueue&) = delete;

    // Queues a finished copy; returns the first error of the copies placed so
    // far (errno), else 0. Waits while the copies not yet placed hold too many
    // folders open.
    // mtimeNs: the last-write time the copy was given, which it keeps when
    // placed (fusefat gives a renamed file the time of the rename); it is
    // read back after the rename unless the target is known to keep it.
    int add(const std::shared_ptr<platform::Folder>& folder, std::string temp, std::string name,
            int64_t mtimeNs, bool renameKeepsTime = false);
    // Places everything queued; returns the first error (errno), else 0.
    int finish();

  private:
    struct Pending {
        std::shared_ptr<platform::Folder> folder;
        std::string temp;
        std::string name;
        int64_t mtimeNs = 0;
        bool renameKeepsTime = false;
    };
    struct Batch {
        std::vector<Pending> copies;
        int folders = 0;  // runs of one folder's copies, each holding it open
    };

    void flushLoop();
    void placeLoop();
    // Waits until the data of the batch is on its devices; removes its copies if not.
    static int flush(const Batch& batch);
    // Renames the copies into place, with their times; one that fails is removed.
    static int place(const Batch& batch);
    void failed(int err);  // under the lock

    std::mutex mutex_;
    std::condition_variable toFlush_;     // the flusher waits for copies
    std::condition_variable toPlace_;     // the renaming thread waits for flushed ones
    std::condition_variable placedSome_;  // add() waits for folders to close
    Batch queued_;                        // to be flushed
    std::deque<Batch> flushed_;           // to be renamed, oldest first
    const platform::Folder* lastFolder_ = nullptr;
    int held_ = 0;  // folder runs of the copies not yet placed
    int error_ = 0;
    bool closing_ = false;
    bool flushEnded_ = false;
    std::thread flusher_;
    std::thread placer_;
};

}  // namespace dirsync
