#include "folder_copies.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <vector>

#include "workers.h"

namespace dirsync {

namespace {

// A folder's copies run one after another on one thread: each creates its
// file under the folder's lock, so a second thread there would only wait for
// it. Copies into different folders run side by side, while the walk goes on
// with the folders after them. A folder of large files takes a thread more
// per this many bytes: there the data, not the lock, is the cost.
constexpr uint64_t kBytesPerRunner = uint64_t{16} << 20;
// Copies a runner finishes before it wakes a walk that waits for them.
constexpr size_t kCopiesPerWakeUp = 16;

}  // namespace

void FolderCopies::start(const std::shared_ptr<FolderCopies>& copies, Workers& pool) {
    if (copies->inOrder.load()) return;  // the walk runs each as it reaches it
    uint64_t bytes = 0;
    for (const CopyJob& job : copies->jobs) bytes += job.mine.size;
    const size_t most = std::min<size_t>(copies->jobs.size(), pool.size());
    const size_t runners = std::clamp<size_t>(bytes / kBytesPerRunner, 1, most);
    pool.submit(std::vector<std::function<void()>>(runners, [copies, &pool] {
        while (copies->runNext(pool)) {
        }
    }));
}

bool FolderCopies::run(CopyJob& job) {
    int expected = CopyJob::Queued;
    if (!job.state.compare_exchange_strong(expected, CopyJob::Running)) return false;
    try {
        job.err = 0;
        if (fault) {
            if ((job.err = fault(SyncStep::ReadSource, here / job.name)) != 0) {
                job.failedAt = platform::CopySide::Source;
            } else if ((job.err = fault(SyncStep::WriteTemporary, here / job.name)) != 0) {
                job.failedAt = platform::CopySide::Target;
            }
        }
        if (job.err == 0) {
            job.err =
                platform::copyToTemporary(*src, job.name, job.mine, *dst, job.name, times, job.temp,
                                          job.copied, &job.failedAt, holesAsZeros, &stop);
        }
    } catch (...) {
        job.err = ENOMEM;
    }
    job.state = CopyJob::Done;
    return true;
}

// The walk hands the copies on in order, so it is woken every few copies and
// at the folder's last, not at each.
bool FolderCopies::runNext(Workers& pool) {
    for (size_t i; !inOrder.load() && (i = next++) < jobs.size();) {
        if (run(jobs[i])) {
            const size_t n = ++finished;
            if (n % kCopiesPerWakeUp == 0 || n == jobs.size()) pool.notifyWaiters();
            return true;
        }
    }
    return false;
}

void FolderCopies::waitFor(CopyJob& job, Workers& pool) {
    if (run(job)) return;
    pool.waitUntil([&] { return job.state.load() == CopyJob::Done; });
}

void FolderCopies::abandon(Workers& pool) {
    for (CopyJob& job : jobs) {
        int expected = CopyJob::Queued;
        if (job.state.compare_exchange_strong(expected, CopyJob::Cancelled)) continue;
        pool.waitUntil([&] { return job.state.load() == CopyJob::Done; });
        if (job.err == 0 && !job.temp.empty()) dst->removeChild(job.temp);
    }
}

void FolderCopies::giveBackRoom(Workers& pool, const CopyJob* skip) {
    for (size_t i = handed; i < jobs.size(); ++i) {
        CopyJob& job = jobs[i];
        if (&job == skip) continue;
        pool.waitUntil([&] { return job.state.load() != CopyJob::Running; });
        if (job.state.load() != CopyJob::Done) continue;
        const bool holdsRoom = job.err == 0 && !job.temp.empty();
        const bool foundNone = job.failedAt == platform::CopySide::Target && noRoom(job.err);
        if (!holdsRoom && !foundNone) continue;
        if (holdsRoom) dst->removeChild(job.temp);
        job.temp.clear();
        job.err = 0;
        job.copied = 0;
        job.failedAt = platform::CopySide::None;
        job.state = CopyJob::Queued;
    }
}

}  // namespace dirsync
