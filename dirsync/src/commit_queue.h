// Finished copies wait under their temporary names until their data is on the
// device; only then are they renamed into place. A crash or an unplugged drive
// therefore leaves the old target or a whole copy with the source's time, never
// a short file that a later run would take as current. One flush covers a batch
// and runs beside the walk, so the device works while the next batch is copied.
#pragma once

#include <cstdint>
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

    static int commit(Batch batch);
    int waitForRunning();

    Batch batch_;
    uint64_t batchBytes_ = 0;
    const platform::Folder* lastFolder_ = nullptr;
    int folders_ = 0;
    std::future<int> running_;
};

}  // namespace dirsync
