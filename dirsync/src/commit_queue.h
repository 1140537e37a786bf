// Finished copies wait under their temporary names until their data is on the
// device; only then are they renamed into place. A crash or an unplugged drive
// therefore leaves the old target or a whole copy with the source's time, never
// a short file that a later run would take as current. One flush covers a batch
// and runs beside the walk, so the device works while the next batch is copied;
// a second batch may wait behind it rather than hold up the walk.
#pragma once

#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_tree.h"

namespace dirsync {

class CommitQueue {
  public:
    ~CommitQueue();

    // Queues a finished copy; returns an error of an earlier batch (errno), else 0.
    int add(const std::shared_ptr<platform::Folder>& folder, std::string temp, std::string name,
            uint64_t bytes);
    // Places everything queued; returns the first error (errno), else 0.
    int finish();

  private:
    struct Pending {
        std::shared_ptr<platform::Folder> folder;
        std::string temp;
        std::string name;
    };
    using Batch = std::vector<Pending>;

    // A batch handed to the background, placed after the one before it.
    struct Running {
        std::shared_future<int> done;
        int folders;
    };

    static int commit(Batch batch);
    // Takes the results of the batches already placed, and waits for the oldest
    // while more than maxBatches are out or they hold more than maxFolders.
    int collect(size_t maxBatches, int maxFolders);

    Batch batch_;
    uint64_t batchBytes_ = 0;
    const platform::Folder* lastFolder_ = nullptr;
    int folders_ = 0;
    std::deque<Running> running_;  // oldest first
    int runningFolders_ = 0;
};

}  // namespace dirsync
