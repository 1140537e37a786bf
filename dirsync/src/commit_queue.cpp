#include "commit_queue.h"

#include <set>

namespace dirsync {
namespace {

constexpr size_t kMaxFiles = 1024;
constexpr uint64_t kMaxBytes = uint64_t{256} << 20;
constexpr int kMaxFolders = 128;  // each holds a descriptor until its batch is placed

}  // namespace

CommitQueue::~CommitQueue() {
    // Only reached with copies queued when the walk is abandoned: they are whole,
    // so they are placed like the others.
    finish();
}

int CommitQueue::add(const std::shared_ptr<platform::Folder>& folder, std::string temp,
                     std::string name, uint64_t bytes) {
    batch_.push_back({folder, std::move(temp), std::move(name)});
    batchBytes_ += bytes;
    if (folder.get() != lastFolder_) {
        lastFolder_ = folder.get();
        ++folders_;
    }
    if (batch_.size() < kMaxFiles && batchBytes_ < kMaxBytes && folders_ < kMaxFolders) return 0;
    int err = waitForRunning();
    running_ = std::async(std::launch::async, &CommitQueue::commit, std::move(batch_));
    batch_.clear();
    batchBytes_ = 0;
    lastFolder_ = nullptr;
    folders_ = 0;
    return err;
}

int CommitQueue::finish() {
    int err = waitForRunning();
    int last = commit(std::move(batch_));
    batch_.clear();
    batchBytes_ = 0;
    lastFolder_ = nullptr;
    folders_ = 0;
    return err != 0 ? err : last;
}

int CommitQueue::waitForRunning() {
    return running_.valid() ? running_.get() : 0;
}

int CommitQueue::commit(Batch batch) {
    if (batch.empty()) return 0;
    std::set<int64_t> flushed;
    const platform::Folder* last = nullptr;
    for (const Pending& p : batch) {
        // A batch holds runs of one folder's files: one device look-up per run.
        if (p.folder.get() == last) continue;
        last = p.folder.get();
        if (!flushed.insert(p.folder->device()).second) continue;
        if (int err = p.folder->flushFileSystem()) {
            for (const Pending& q : batch) q.folder->removeChild(q.temp);
            return err;
        }
    }
    int result = 0;
    for (const Pending& p : batch) {
        if (int err = p.folder->renameChild(p.temp, p.name)) {
            p.folder->removeChild(p.temp);
            if (result == 0) result = err;
        }
    }
    return result;
}

}  // namespace dirsync
