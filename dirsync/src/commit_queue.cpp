#include "commit_queue.h"

#include <set>
#include <utility>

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

void CommitQueue::add(const std::shared_ptr<platform::Folder>& folder, std::string temp,
                      std::string name, int64_t mtimeNs, bool renameKeepsTime,
                      std::filesystem::path entry) {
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
    queued_.copies.push_back(
        {folder, std::move(temp), std::move(name), mtimeNs, renameKeepsTime, std::move(entry)});
    if (queued_.copies.size() == 1) toFlush_.notify_one();
    placedSome_.wait(lock, [this] { return held_ <= kMaxFolders; });
}

std::vector<CommitQueue::Failure> CommitQueue::failures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(failures_, {});
}

void CommitQueue::finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!flusher_.joinable()) return;
        closing_ = true;
    }
    toFlush_.notify_one();
    flusher_.join();
    placer_.join();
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
        std::vector<Failure> failed = flush(batch);
        lock.lock();
        if (!failed.empty()) {
            for (Failure& f : failed) failures_.push_back(std::move(f));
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
        std::vector<Failure> failed = place(batch);
        const int folders = batch.folders;
        batch = Batch{};  // its folders close before it counts as placed
        lock.lock();
        for (Failure& f : failed) failures_.push_back(std::move(f));
        held_ -= folders;
        placedSome_.notify_all();
    }
}

std::vector<CommitQueue::Failure> CommitQueue::flush(const Batch& batch) const {
    std::set<int64_t> flushed;
    const platform::Folder* last = nullptr;
    for (const Pending& p : batch.copies) {
        int err = fault_ ? fault_(SyncStep::Flush, p.entry) : 0;
        // A batch holds runs of one folder's files: one device look-up per run.
        if (err == 0 && p.folder.get() != last) {
            last = p.folder.get();
            if (flushed.insert(p.folder->device()).second) err = p.folder->flushFileSystem();
        }
        if (err != 0) {
            // Not about one copy: none of the batch is known to be on the device.
            for (const Pending& q : batch.copies) q.folder->removeChild(q.temp);
            return {{batch.copies.front().entry, err}};
        }
    }
    return {};
}

std::vector<CommitQueue::Failure> CommitQueue::place(const Batch& batch) const {
    std::vector<Failure> failed;
    for (const Pending& p : batch.copies) {
        int err = fault_ ? fault_(SyncStep::Place, p.entry) : 0;
        if (err == 0) err = p.folder->renameChild(p.temp, p.name);
        if (err != 0) {
            p.folder->removeChild(p.temp);
            failed.push_back({p.entry, err});
            continue;
        }
        if (p.renameKeepsTime) continue;
        // What the target holds is read back; a time it lost is set again.
        platform::EntryStat placed;
        if (p.folder->statChild(p.name, false, placed) == 0 &&
            placed.kind == platform::EntryKind::RegularFile && placed.mtimeNs != p.mtimeNs) {
            if (int timeErr = p.folder->setLastWriteTime(p.name, p.mtimeNs))
                failed.push_back({p.entry, timeErr});
        }
    }
    return failed;
}

}  // namespace dirsync
