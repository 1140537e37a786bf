#include "commit_queue.h"

#include <set>
#include <utility>

#include "entry_facts.h"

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

CommitQueue::Outcome CommitQueue::taken() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(taken_, {});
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
        // Judged by the placer in the walk's order: batches before it are still placed.
        if (!ended_.load()) batch.flushErr = flush(batch);
        lock.lock();
        flushed_.push_back(std::move(batch));
        toPlace_.notify_one();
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
        Outcome out;
        place(batch, out);
        const int folders = batch.folders;
        batch = Batch{};  // its folders close before it counts as placed
        lock.lock();
        for (Failure& f : out.failures) taken_.failures.push_back(std::move(f));
        taken_.notPlaced += out.notPlaced;
        held_ -= folders;
        placedSome_.notify_all();
    }
}

int CommitQueue::flush(const Batch& batch) const {
    std::set<int64_t> flushed;
    const platform::Folder* last = nullptr;
    for (const Pending& p : batch.copies) {
        int err = fault_ ? fault_(SyncStep::Flush, p.entry) : 0;
        // A batch holds runs of one folder's files: one device look-up per run.
        if (err == 0 && p.folder.get() != last) {
            last = p.folder.get();
            if (flushed.insert(p.folder->device()).second) err = p.folder->flushFileSystem();
        }
        if (err != 0) return err;
    }
    return 0;
}

void CommitQueue::place(const Batch& batch, Outcome& out) {
    // Not about one copy, whatever its errno: none of the batch is known to
    // be on the device.
    if (batch.flushErr != 0 && !ended_.load()) {
        out.failures.push_back({batch.copies.front().entry, batch.flushErr, true});
        ended_ = true;
    }
    auto failed = [&](const Pending& p, int err) {
        const bool ends = judge(err, platform::CopySide::Target, nullptr).what == Verdict::End;
        out.failures.push_back({p.entry, err, ends});
        if (ends) ended_ = true;
    };
    for (const Pending& p : batch.copies) {
        // After the end nothing is placed, so that its words hold.
        bool put = !ended_.load();
        if (put) {
            int err = fault_ ? fault_(SyncStep::Place, p.entry) : 0;
            if (err == 0) err = p.folder->renameChild(p.temp, p.name);
            if (err != 0) {
                failed(p, err);
                put = false;
            }
        }
        if (!put) {
            p.folder->removeChild(p.temp);
            ++out.notPlaced;
            continue;
        }
        if (p.renameKeepsTime) continue;
        // What the target holds is read back; a time it lost is set again.
        platform::EntryStat placed;
        if (p.folder->statChild(p.name, false, placed) == 0 &&
            placed.kind == platform::EntryKind::RegularFile && placed.mtimeNs != p.mtimeNs) {
            if (int timeErr = p.folder->setLastWriteTime(p.name, p.mtimeNs)) failed(p, timeErr);
        }
    }
}

}  // namespace dirsync
