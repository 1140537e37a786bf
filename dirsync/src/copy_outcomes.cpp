#include "copy_outcomes.h"

#include <cerrno>
#include <string>
#include <utility>

#include "eta.h"
#include "windows_error.h"
#include "workers.h"

namespace dirsync {

using platform::Status;

Status CopyOutcomes::report(int times) {
    return handOn(Pending{Pending::Report, times});
}

Status CopyOutcomes::made() {
    return handOn(Pending{Pending::Made});
}

Status CopyOutcomes::passOver(std::filesystem::path path, SyncSkipReason reason, int err) {
    Pending p{Pending::Skip};
    p.path = std::move(path);
    p.reason = reason;
    p.err = err;
    return handOn(std::move(p));
}

void CopyOutcomes::start(const std::shared_ptr<FolderCopies>& copies) {
    if (state_.startNs.load() == SyncState::kNotTaken) state_.startNs = state_.now();
    inFlight_.push_back(copies);
    FolderCopies::start(copies, pool_.get());
}

void CopyOutcomes::copy(FolderCopies* copies, CopyJob* job) {
    Pending p{Pending::Copy};
    p.copies = copies;
    p.job = job;
    pending_.push_back(std::move(p));
}

Status CopyOutcomes::handOn(Pending p) {
    if (pending_.empty()) return handle(p);
    pending_.push_back(std::move(p));
    return Status::success();
}

Status CopyOutcomes::settle(size_t folders) {
    while (!pending_.empty()) {
        if (state_.stop.load()) break;
        Pending& p = pending_.front();
        if (p.kind == Pending::Copy && p.job->state.load() != CopyJob::Done) {
            if (inFlight_.size() <= folders) break;
            p.copies->waitFor(*p.job, pool_.get());
            if (state_.stop.load()) break;  // the copy may have ended on it: no failure
        }
        Pending next = std::move(p);
        pending_.pop_front();
        if (Status s = handle(next); !s) return s;
    }
    return Status::success();
}

Status CopyOutcomes::handle(Pending& p) {
    switch (p.kind) {
        case Pending::Report:
            notify(p.times);
            break;
        case Pending::Made:
            ++state_.itemsDone;
            notify(2);
            break;
        case Pending::Skip:
            if (state_.skipped.size() < kSyncSkippedListed)
                state_.skipped.push_back({std::move(p.path), p.reason, p.err});
            ++state_.skippedCount;
            notify(1);
            break;
        case Pending::Copy:
            return handleCopy(*p.copies, *p.job);
    }
    return Status::success();
}

Status CopyOutcomes::handleCopy(FolderCopies& copies, CopyJob& job) {
    // The last of a folder's copies takes it out of flight, however it ends.
    struct Handed {
        ~Handed() {
            if (++copies.handed < copies.jobs.size()) return;
            for (auto it = all.begin(); it != all.end(); ++it) {
                if (it->get() == &copies) {
                    all.erase(it);
                    break;
                }
            }
        }
        std::deque<std::shared_ptr<FolderCopies>>& all;
        FolderCopies& copies;
    } handed{inFlight_, copies};
    if (job.err != 0 && job.failedAt == platform::CopySide::Source) {
        if (job.err == ENOENT || job.err == ELOOP) {
            notify(1);  // gone, or replaced by a link, since the listing
            return Status::success();
        }
        if (unreadable(job.err)) {
            Pending skip{Pending::Skip};
            skip.path = copies.here / job.name;
            skip.err = job.err;
            return handle(skip);
        }
    }
    // What the target refuses for this file alone passes it over (nothing of
    // it is left); the target still takes the rest.
    if (job.err != 0 && job.failedAt == platform::CopySide::Target && aboutOneEntry(job.err)) {
        Pending skip{Pending::Skip};
        skip.path = copies.here / job.name;
        skip.reason = refusalReason(job.err);
        skip.err = job.err;
        return handle(skip);
    }
    if (job.err != 0) return end(copies.here / job.name, job.err, true);
    std::string temp = std::move(job.temp);
    job.temp.clear();  // handed on: no longer the folder's to remove
    if (int err = commits_.add(copies.dst, std::move(temp), job.name,
                               copies.times.kept(job.mine.mtimeNs), copies.times.renameKeepsTime))
        return end({}, err, true);  // an earlier copy's, placed meanwhile
    int64_t now = state_.now();
    uint64_t bytes = state_.bytesDone += job.mine.size;
    int left = remainingSecondsFor(*totalBytes_, bytes, now - state_.startNs.load());
    if (left >= 0) state_.remainingSeconds = left;
    ++state_.itemsDone;
    notify(2);
    return Status::success();
}

Status CopyOutcomes::check(int err, bool aboutFile, const std::filesystem::path& at) {
    if (err == 0) return Status::success();
    if (Status s = settle(0); !s) return s;
    return end(at, err, aboutFile);
}

Status CopyOutcomes::end(const std::filesystem::path& at, int err, bool aboutFile) {
    if (!ended_) {
        ended_ = true;
        // Listed also when the list is full: it says why the rest is missing.
        state_.skipped.push_back({at.empty() ? root_ : at, kSyncEndedHere, err});
        ++state_.skippedCount;
    }
    return Status::failure(windowsErrorFor(err, aboutFile));
}

int CopyOutcomes::finish() {
    discard();
    return commits_.finish();
}

void CopyOutcomes::discard() {
    pending_.clear();
    for (auto& copies : inFlight_) copies->abandon(pool_.get());
    inFlight_.clear();
}

void CopyOutcomes::notify(int times) {
    if (!progress_) return;
    int items = *totalItems_;
    int done = state_.itemsDone.load();
    int left = state_.remainingSeconds.load();
    for (int i = 0; i < times; ++i) progress_(items, done, left, itemId_);
}

}  // namespace dirsync
