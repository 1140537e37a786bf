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

Status CopyOutcomes::met(const std::filesystem::path& at, int err, platform::CopySide side,
                         const platform::Folder* source, bool aboutFile) {
    const Verdict v = judge(err, side, source);
    switch (v.what) {
        case Verdict::Gone:
            return Status::success();
        case Verdict::PassOver:
            return countOnly_ ? Status::success() : passOver(at, v.reason, err);
        case Verdict::End:
            break;
    }
    return check(err, aboutFile, at);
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
            if (inFlight_.size() <= folders && !inOrder_.load()) break;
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
            list({std::move(p.path), p.reason, p.err});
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
    const std::filesystem::path at = copies.here / job.name;
    if (job.err != 0 && job.failedAt == platform::CopySide::Target && noRoom(job.err)) {
        if (Status s = makeRoom(copies, job); !s) return s;
        if (state_.stop.load()) return Status::success();  // the copy may have ended on it
    }
    if (job.err != 0) {
        const Verdict v = judge(job.err, job.failedAt, copies.src.get());
        switch (v.what) {
            case Verdict::Gone:
                notify(1);
                return Status::success();
            case Verdict::PassOver: {
                // Nothing of it is left; the rest goes on.
                Pending skip{Pending::Skip};
                skip.path = at;
                skip.reason = v.reason;
                skip.err = job.err;
                return handle(skip);
            }
            case Verdict::End:
                return end(at, job.err, true);
        }
    }
    std::string temp = std::move(job.temp);
    job.temp.clear();  // handed on: no longer the folder's to remove
    commits_.add(copies.dst, std::move(temp), job.name, copies.times.kept(job.mine.mtimeNs),
                 copies.times.renameKeepsTime, at);
    int64_t now = state_.now();
    uint64_t bytes = state_.bytesDone += job.mine.size;
    int left = remainingSecondsFor(*totalBytes_, bytes, now - state_.startNs.load());
    if (left >= 0) state_.remainingSeconds = left;
    ++state_.itemsDone;
    notify(2);
    return placed();
}

Status CopyOutcomes::makeRoom(FolderCopies& copies, CopyJob& job) {
    inOrder_ = true;
    for (const auto& c : inFlight_) c->giveBackRoom(pool_.get(), &job);
    commits_.finish();
    if (Status s = placed(); !s) return s;
    job.err = 0;
    job.copied = 0;
    job.failedAt = platform::CopySide::None;
    job.state = CopyJob::Queued;
    copies.run(job);
    return Status::success();
}

Status CopyOutcomes::placed(bool doneChanged) {
    Status result = Status::success();
    CommitQueue::Outcome out = commits_.taken();
    // Counted when handed on: what the target does not hold is not done.
    state_.itemsDone -= out.notPlaced;
    bool told = false;
    for (CommitQueue::Failure& f : out.failures) {
        if (f.ends) {
            if (result) result = end(f.entry, f.err, true, true);
        } else {
            list({std::move(f.entry), syncTargetFailure(f.err), f.err});
            notify(1);
            told = true;
        }
    }
    if ((out.notPlaced > 0 || doneChanged) && !told) notify(1);
    return result;
}

void CopyOutcomes::list(SyncSkippedEntry entry) {
    ++state_.skippedCount;
    const bool endListed = named_ != Named::Nothing;
    if (state_.skipped.size() >= kSyncSkippedListed + (endListed ? 1 : 0)) return;
    auto at = endListed ? state_.skipped.end() - 1 : state_.skipped.end();
    state_.skipped.insert(at, std::move(entry));
}

Status CopyOutcomes::check(int err, bool aboutFile, const std::filesystem::path& at) {
    if (err == 0) return Status::success();
    if (Status s = settle(0); !s) return s;
    // A stop came first: what the walk passed before is missing too.
    if (waiting()) return Status::success();
    return end(at, err, aboutFile);
}

Status CopyOutcomes::end(const std::filesystem::path& at, int err, bool aboutFile, bool placing) {
    // Every copy placed was handed on before whatever the walk ended at: the
    // first not placed is where the backup stopped, and takes its place.
    const bool takesOver = placing && named_ == Named::Walk;
    if (!countOnly_ && (named_ == Named::Nothing || takesOver)) {
        SyncSkippedEntry entry{at.empty() ? root_ : at, kSyncEndedHere, err};
        if (takesOver) {
            state_.skipped.back() = std::move(entry);
        } else {
            // Listed also when the list is full: it says why the rest is missing.
            state_.skipped.push_back(std::move(entry));
            ++state_.skippedCount;
        }
        named_ = placing ? Named::Placing : Named::Walk;
    }
    return Status::failure(windowsErrorFor(err, aboutFile));
}

Status CopyOutcomes::finish() {
    // The folders the walk made are on the target, handed on or not.
    const int made = discard();
    state_.itemsDone += made;
    commits_.finish();
    return placed(made > 0);
}

int CopyOutcomes::discard() {
    int made = 0;
    for (const Pending& p : pending_) made += p.kind == Pending::Made ? 1 : 0;
    pending_.clear();
    for (auto& copies : inFlight_) copies->abandon(pool_.get());
    inFlight_.clear();
    return made;
}

void CopyOutcomes::notify(int times) {
    if (!progress_) return;
    int done = state_.itemsDone.load();
    // More done than the run's count passes found (made or changed since):
    // the total grows with it, and stays grown for the run's later items.
    if (done - *totalItems_ > state_.totalGrowth.load()) state_.totalGrowth = done - *totalItems_;
    int items = *totalItems_ + state_.totalGrowth.load();
    int left = state_.remainingSeconds.load();
    for (int i = 0; i < times; ++i) progress_(items, done, left, itemId_);
}

}  // namespace dirsync
