#include "commit_queue.h"

#include <set>

namespace dirsync {
namespace {

// Runs of one folder's copies not yet placed: each holds a descriptor.
constexpr int kMaxFolders = 256;

}  // namespace

CommitQueue::~CommitQueue() {
    // Only reached with copies queued when the walk is abandoned: they are whole,
    // so they are placed like the others.
    finish();
}

int CommitQueue::add(const std::shared_ptr<platform::Folder>& folder, std::string temp,
                     std::string name, int64_t mtimeNs, bool renameKeepsTime) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!flusher_.joinable()) {
        closing_ = false;
        flushEnded_ = false;
        flusher_ = std::thread([this] { flushLoop(); });
        placer_ = std::thread([this] { placeLoop(); });
    }
    if (folder.get() != lastFolder_) {
        lastFolder_ = folder.get();
        ++queued_.folders;
        ++held_;
    }
    queued_.copies.push_back({folder, std::move(temp), std::move(name), mtimeNs, renameKeepsTime});
    if (queued_.copies.size() == 1) toFlush_.notify_one();
    placedSome_.wait(lock, [this] { return held_ <= kMaxFolders; });
    return error_;
}

int CommitQueue::finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!flusher_.joinable()) return error_;
        closing_ = true;
    }
    toFlush_.notify_one();
    flusher_.join();
    placer_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

void CommitQueue::failed(int err) {
    if (error_ == 0) error_ = err;
}

void CommitQueue::flushLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        toFlush_.wait(lock, [this] { return closing_ || !queued_.copies.empty(); });
        if (queued_.copies.empty()) break;
        Batch batch = std::move(queued_);
        queued_ = Batch{};
        lastFolder_ = nullptr;  // a folder's later copies start a run of their own
        lock.unlock();
        const int err = flush(batch);
        lock.lock();
        if (err != 0) {
            failed(err);
            held_ -= batch.folders;
            placedSome_.notify_all();
        } else {
            flushed_.push_back(std::move(batch));
            toPlace_.notify_one();
        }
    }
    flushEnded_ = true;
    toPlace_.notify_one();
}

void CommitQueue::placeLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        toPlace_.wait(lock, [this] { return flushEnded_ || !flushed_.empty(); });
        if (flushed_.empty()) break;
        Batch batch = std::move(flushed_.front());
        flushed_.pop_front();
        lock.unlock();
        const int err = place(batch);
        const int folders = batch.folders;
        batch = Batch{};  // its folders close before it counts as placed
        lock.lock();
        if (err != 0) failed(err);
        held_ -= folders;
        placedSome_.notify_all();
    }
}

int CommitQueue::flush(const Batch& batch) {
    std::set<int64_t> flushed;
    const platform::Folder* last = nullptr;
    for (const Pending& p : batch.copies) {
        // A batch holds runs of one folder's files: one device look-up per run.
        if (p.folder.get() == last) continue;
        last = p.folder.get();
        if (!flushed.insert(p.folder->device()).second) continue;
        if (int err = p.folder->flushFileSystem()) {
            for (const Pending& q : batch.copies) q.folder->removeChild(q.temp);
            return err;
        }
    }
    return 0;
}

int CommitQueue::place(const Batch& batch) {
    int result = 0;
    for (const Pending& p : batch.copies) {
        if (int err = p.folder->renameChild(p.temp, p.name)) {
            p.folder->removeChild(p.temp);
            if (result == 0) result = err;
            continue;
        }
        if (p.renameKeepsTime) continue;
        // What the target holds is read back; a time it lost is set again.
        // Should that fail, the next run copies the file once more.
        platform::EntryStat placed;
        if (p.folder->statChild(p.name, false, placed) == 0 &&
            placed.kind == platform::EntryKind::RegularFile && placed.mtimeNs != p.mtimeNs)
            p.folder->setLastWriteTime(p.name, p.mtimeNs);
    }
    return result;
}

}  // namespace dirsync
