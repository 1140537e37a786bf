#include "commit_queue.h"

#include <chrono>
#include <set>

namespace dirsync {
namespace {

constexpr size_t kMaxFiles = 1024;
constexpr uint64_t kMaxBytes = uint64_t{256} << 20;
constexpr int kMaxFolders = 128;  // each holds a descriptor until its batch is placed
constexpr size_t kMaxRunning = 2;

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
    // Descriptors held stay as they were with one batch out and one filling.
    int err = collect(kMaxRunning - 1, kMaxFolders - folders_);
    std::shared_future<int> before =
        running_.empty() ? std::shared_future<int>() : running_.back().done;
    running_.push_back({std::async(std::launch::async,
                                   [before, batch = std::move(batch_)]() mutable {
                                       if (before.valid()) before.wait();
                                       return commit(std::move(batch));
                                   })
                            .share(),
                        folders_});
    runningFolders_ += folders_;
    batch_.clear();
    batchBytes_ = 0;
    lastFolder_ = nullptr;
    folders_ = 0;
    return err;
}

int CommitQueue::finish() {
    int err = collect(0, 0);
    int last = commit(std::move(batch_));
    batch_.clear();
    batchBytes_ = 0;
    lastFolder_ = nullptr;
    folders_ = 0;
    return err != 0 ? err : last;
}

int CommitQueue::collect(size_t maxBatches, int maxFolders) {
    int err = 0;
    while (!running_.empty() &&
           (running_.size() > maxBatches || runningFolders_ > maxFolders ||
            running_.front().done.wait_for(std::chrono::seconds(0)) == std::future_status::ready)) {
        int e = running_.front().done.get();
        runningFolders_ -= running_.front().folders;
        running_.pop_front();
        if (err == 0) err = e;
    }
    return err;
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
