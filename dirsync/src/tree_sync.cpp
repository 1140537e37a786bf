#include "tree_sync.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "commit_queue.h"
#include "leftovers.h"
#include "platform/file_names.h"
#include "platform/file_tree.h"
#include "platform/status.h"
#include "workers.h"

namespace dirsync {
namespace {

using platform::EntryKind;
using platform::EntryStat;
using platform::Folder;
using platform::Status;
using FolderPtr = std::shared_ptr<Folder>;

constexpr int kInternalError = 1359;
constexpr size_t kParallelFrom = 16;  // smaller folders are stat'ed inline
// Subfolders read ahead per folder: bounds the listings held in memory.
constexpr size_t kLookAhead = 16;
// Copies running into one target folder at a time: each creates its file under
// the folder's lock, so more would only wait there and spin for it. The walk
// is one of them while it waits for a folder's copies.
constexpr size_t kCopiesPerFolder = 2;
// A look-ahead stats a folder's entries on one thread only below this size;
// larger folders are stat'ed by the whole pool when the walk gets there.
constexpr size_t kLookAheadFactsBelow = 256;
// Folders read ahead and not yet reached, past which neither the walk nor a
// look-ahead reads more ahead: bounds the listings and descriptors held.
constexpr int kAheadsHeld = 48;

int codeOfCurrentException();

// What a folder entry needs before it is handled, gathered ahead for the whole
// folder (in parallel for large ones).
struct EntryFacts {
    int err = 0;            // errno of a stat that failed
    bool atSource = false;  // the source's stat failed, not the target's
    EntryStat mine;
    EntryStat there;
};

// A subfolder read on the pool before the walk reaches it, so that small
// folders are listed and stat'ed side by side rather than one after another.
// The walk takes its listing, facts and open folders when it was read the way
// the walk would read it there; otherwise the walk reads the folder itself.
// A read with facts goes on to read its own subfolders while few enough are
// held, so the pool need not wait for the walk to enter a folder.
struct LookAhead {
    enum State { Queued, Running, Done, Cancelled };
    explicit LookAhead(std::atomic<int>& count) : held(count) { ++held; }
    ~LookAhead() {
        // A read nobody takes: nobody reaches its subfolders either.
        for (auto& c : children)
            if (c) c->cancel();
        --held;
    }
    LookAhead(const LookAhead&) = delete;
    LookAhead& operator=(const LookAhead&) = delete;
    void cancel() {
        int expected = Queued;
        state.compare_exchange_strong(expected, Cancelled);
    }

    std::atomic<int>& held;
    std::atomic<int> state{Queued};
    bool withTarget = false;  // the target's side was opened and stat'ed too
    bool listed = false;
    bool hasFacts = false;
    FolderPtr folder;  // the source folder
    FolderPtr target;  // the target folder, when withTarget
    std::vector<platform::FolderEntry> entries;
    std::vector<EntryFacts> facts;
    bool targetListed = false;  // the copy pass's listing of the target is in inTarget
    std::vector<platform::FolderEntry> inTarget;
    std::vector<std::shared_ptr<LookAhead>> children;  // by entry; empty when none
};

// A file copy started ahead of the walk; the walk takes the results in order.
struct CopyJob {
    enum State { Queued, Running, Done, Cancelled };
    CopyJob(const std::string& n, const EntryStat& m) : name(n), mine(m) {}
    std::atomic<int> state{Queued};
    const std::string name;
    const EntryStat mine;
    int err = 0;
    std::string temp;
    uint64_t copied = 0;
    platform::CopySide failedAt = platform::CopySide::None;
};

// A folder's copies in the walk's order. A runner on the pool takes them one
// by one, without a hand-off per file; the walk takes the one it waits for
// when the runner has not, and helps with later ones while it waits.
struct FolderCopies {
    FolderCopies(FolderPtr s, FolderPtr d, int64_t step)
        : src(std::move(s)), dst(std::move(d)), timeStep(step) {}
    const FolderPtr src;
    const FolderPtr dst;
    const int64_t timeStep;
    std::deque<CopyJob> jobs;  // their addresses stay put
    std::atomic<size_t> next{0};

    // Runs job unless it has been taken already; true when this call ran it.
    bool run(CopyJob& job) {
        int expected = CopyJob::Queued;
        if (!job.state.compare_exchange_strong(expected, CopyJob::Running)) return false;
        try {
            job.err = platform::copyToTemporary(*src, job.name, job.mine, *dst, job.name, timeStep,
                                                job.temp, job.copied, &job.failedAt);
        } catch (...) {
            job.err = ENOMEM;
        }
        job.state = CopyJob::Done;
        return true;
    }

    // Runs the next copy nobody has taken; false when none is left.
    bool runNext(Workers& pool) {
        for (size_t i; (i = next++) < jobs.size();) {
            if (run(jobs[i])) {
                pool.notifyWaiters();
                return true;
            }
        }
        return false;
    }
};

class Walk {
  public:
    Walk(SyncState& state, int itemId, bool countOnly, int* totalItems, uint64_t* totalBytes,
         const SyncProgressCallback& progress)
        : state_(state),
          itemId_(itemId),
          countOnly_(countOnly),
          totalItems_(totalItems),
          totalBytes_(totalBytes),
          progress_(progress) {}

    int run(const std::filesystem::path& source, const std::filesystem::path& target) {
        // Nothing of this call runs on after it returns.
        struct Drain {
            ~Drain() {
                if (walk.pool_) walk.pool_->drain();
            }
            Walk& walk;
        } drain{*this};
        auto src = std::make_shared<Folder>();
        if (int err = Folder::open(source, *src)) return windowsErrorFor(err, false);
        auto dst = std::make_shared<Folder>();
        if (int err = Folder::open(target, *dst)) {
            // Counting against a target that is not there yet counts everything.
            if (!countOnly_ || err != ENOENT) return windowsErrorFor(err, false);
            dst.reset();
        }
        if (dst && !countOnly_) {
            timeStep_ = dst->timeStepNs();
            names_ = platform::nameRulesOf(dst->fileSystemType());
        }
        // A copy into its own source (or the reverse) changes what it is about to
        // read; only there does reading ahead see something else.
        lookAhead_ = countOnly_ || !overlapping(source, target);
        // A failure of the walk carries the Windows code; stopping is not a
        // failure. What outside code throws (memory, threads, the progress
        // callback) ends the walk here, so the copies made are still kept.
        int result = 0;
        try {
            result = walk(src, dst, false, false, nullptr, source).error;
        } catch (...) {
            result = codeOfCurrentException();
        }
        // Copies finished before a stop or an error stay, as whole files.
        int err = commits_.finish();
        if (result == 0 && err != 0) result = windowsErrorFor(err, true);
        if (result == 0 && !countOnly_ && state_.skippedCount > 0) result = kSyncPartialCopy;
        return result;
    }

  private:
    Workers& workers() {
        if (!pool_) pool_ = &state_.workers();
        return *pool_;
    }

    static bool overlapping(const std::filesystem::path& a, const std::filesystem::path& b) {
        std::error_code ec;
        auto ca = std::filesystem::canonical(a, ec);
        if (ec) return true;
        auto cb = std::filesystem::canonical(b, ec);
        if (ec) return true;
        auto [ia, ib] = std::mismatch(ca.begin(), ca.end(), cb.begin(), cb.end());
        return ia == ca.end() || ib == cb.end();  // one lies within the other
    }

    // The facts of one entry; dst is null when there is nothing there to compare.
    static void gather(const Folder& src, const Folder* dst, const platform::FolderEntry& e,
                       EntryFacts& f) {
        if (e.kind == EntryKind::RegularFile) {
            f.err = src.statChild(e.name, false, f.mine);
            f.atSource = f.err != 0;
        }
        bool look =
            e.kind == EntryKind::Directory || (e.kind == EntryKind::RegularFile && f.err == 0 &&
                                               f.mine.kind == EntryKind::RegularFile);
        if (look && dst && f.err == 0) f.err = dst->statChild(e.name, true, f.there);
    }

    // Reads the subfolder name ahead, as the walk would on entering it. The
    // target side is opened without following a link, so that a linked target
    // folder is always read when the walk gets there.
    std::function<void()> lookAheadTask(const std::shared_ptr<LookAhead>& ahead,
                                        const FolderPtr& src, const FolderPtr& dst,
                                        const std::string& name) {
        return [this, ahead, src, dst, name] {
            int expected = LookAhead::Queued;
            if (!ahead->state.compare_exchange_strong(expected, LookAhead::Running)) return;
            try {
                read(*ahead, *src, dst.get(), name);
            } catch (...) {
                ahead->listed = false;  // the walk reads the folder itself
            }
            ahead->state = LookAhead::Done;
        };
    }

    void read(LookAhead& a, const Folder& src, const Folder* dst, const std::string& name) {
        auto child = std::make_shared<Folder>();
        if (src.openChild(name, false, *child) != 0 || child->list(a.entries) != 0) return;
        FolderPtr target;
        if (a.withTarget) {
            target = std::make_shared<Folder>();
            if (dst->openChild(name, false, *target) != 0) return;
            // No copy into this folder starts before the walk has taken this read.
            if (!countOnly_) a.targetListed = target->list(a.inTarget) == 0;
        }
        if (a.entries.size() < kLookAheadFactsBelow) {
            a.facts.resize(a.entries.size());
            for (size_t i = 0; i < a.entries.size(); ++i)
                gather(*child, target.get(), a.entries[i], a.facts[i]);
            a.hasFacts = true;
        }
        a.folder = std::move(child);
        a.target = std::move(target);
        a.listed = true;
        if (a.hasFacts) readBelow(a);
    }

    // The subfolders of a read, read ahead in turn while few enough are held.
    void readBelow(LookAhead& a) {
        std::vector<std::function<void()>> tasks;
        for (size_t j = 0; j < a.entries.size() && held_.load() < kAheadsHeld; ++j) {
            if (a.entries[j].kind != EntryKind::Directory || a.facts[j].err != 0) continue;
            if (a.children.empty()) a.children.resize(a.entries.size());
            auto c = std::make_shared<LookAhead>(held_);
            c->withTarget = a.withTarget && a.facts[j].there.kind != EntryKind::Missing;
            tasks.push_back(lookAheadTask(c, a.folder, a.target, a.entries[j].name));
            a.children[j] = std::move(c);
        }
        if (!tasks.empty()) workers().submit(std::move(tasks));
    }

    // The look-ahead when it was read the way the walk reads this folder, else null.
    std::shared_ptr<LookAhead> take(std::shared_ptr<LookAhead> ahead, bool withTarget) {
        if (!ahead) return nullptr;
        int expected = LookAhead::Queued;
        if (ahead->state.compare_exchange_strong(expected, LookAhead::Cancelled))
            return nullptr;  // not started: the whole pool reads it now
        auto settled = [&] {
            int s = ahead->state.load();
            return s == LookAhead::Done || s == LookAhead::Cancelled;
        };
        workers().waitUntil(settled);
        if (ahead->state.load() != LookAhead::Done || !ahead->listed ||
            ahead->withTarget != withTarget)
            return nullptr;
        return ahead;
    }

    // dstEmpty: the target folder was made by this pass, so nothing there to compare.
    // dstLinked: the target folder was reached through a link, so it may be one
    // this pass is already copying into. ahead: this folder read ahead, as take() gave it.
    // here: the folder's path in the source tree, for what the pass passes over.
    Status walk(const FolderPtr& srcPtr, const FolderPtr& dst, bool dstEmpty, bool dstLinked,
                std::shared_ptr<LookAhead> ahead, const std::filesystem::path& here) {
        const Folder& src = *srcPtr;
        const Folder* there = dst && !dstEmpty ? dst.get() : nullptr;
        std::vector<platform::FolderEntry> entries;
        std::vector<EntryFacts> facts;
        // Subfolders are read ahead, a few at a time; those not reached are dropped.
        std::vector<std::shared_ptr<LookAhead>> aheads;
        struct Drop {
            ~Drop() {
                for (auto& a : aheads)
                    if (a) a->cancel();
            }
            std::vector<std::shared_ptr<LookAhead>>& aheads;
        } drop{aheads};
        bool gathered = false;
        const std::vector<platform::FolderEntry>* inTarget = nullptr;
        if (ahead) {
            entries = std::move(ahead->entries);
            facts = std::move(ahead->facts);
            gathered = ahead->hasFacts;
            aheads = std::move(ahead->children);
            ahead->children.clear();  // the walk's now: not to be cancelled with ahead
            if (ahead->targetListed) inTarget = &ahead->inTarget;
        } else if (int err = src.list(entries)) {
            return check(err, false);
        }
        aheads.resize(entries.size());

        if (!gathered) {
            facts.assign(entries.size(), EntryFacts{});
            auto one = [&](size_t i) { gather(src, there, entries[i], facts[i]); };
            if (entries.size() >= kParallelFrom) {
                workers().forEach(entries.size(), one);
            } else {
                for (size_t i = 0; i < entries.size(); ++i) one(i);
            }
        }

        // Before this folder's own copies start, so none of them is taken for one.
        if (!countOnly_ && there && !dstLinked && !state_.stop.load())
            removeLeftovers(entries, *dst, inTarget);
        ahead.reset();  // reached: no longer held (the caller keeps its folders)

        // Copies start ahead; a stop or a failure cancels those not yet reached.
        std::vector<CopyJob*> jobs(entries.size());
        std::shared_ptr<FolderCopies> copies;
        struct Abandon {
            ~Abandon() {
                if (copies) walk.abandon(*copies);
            }
            Walk& walk;
            const std::shared_ptr<FolderCopies>& copies;
        } abandon{*this, copies};
        if (!countOnly_) {
            for (size_t i = 0; i < entries.size(); ++i) {
                if (entries[i].kind == EntryKind::RegularFile && needsCopy(facts[i]) &&
                    platform::nameFits(names_, entries[i].name)) {
                    if (!copies) copies = std::make_shared<FolderCopies>(srcPtr, dst, timeStep_);
                    jobs[i] = &copies->jobs.emplace_back(entries[i].name, facts[i].mine);
                }
            }
            if (copies) {
                if (state_.startNs.load() == SyncState::kNotTaken) state_.startNs = state_.now();
                startCopies(copies);
            }
        }

        size_t aheadNext = 0;  // next entry to consider for reading ahead
        size_t aheadOut = 0;   // of those, read ahead and not yet reached
        auto readAhead = [&] {
            std::vector<std::function<void()>> tasks;
            // Each read ahead holds its folders open until the walk gets there.
            for (;
                 aheadNext < entries.size() && aheadOut < kLookAhead && held_.load() < kAheadsHeld;
                 ++aheadNext) {
                size_t j = aheadNext;
                if (entries[j].kind != EntryKind::Directory || facts[j].err != 0) continue;
                ++aheadOut;
                if (aheads[j]) continue;  // read ahead from the folder above
                aheads[j] = std::make_shared<LookAhead>(held_);
                aheads[j]->withTarget = there && facts[j].there.kind != EntryKind::Missing;
                tasks.push_back(lookAheadTask(aheads[j], srcPtr, dst, entries[j].name));
            }
            if (!tasks.empty()) workers().submit(std::move(tasks));
        };
        if (lookAhead_) readAhead();

        for (size_t i = 0; i < entries.size(); ++i) {
            if (state_.stop.load()) return Status::success();
            // Links are passed over: a linked folder could lead outside the tree or
            // back into it, and a linked file's content belongs to another tree.
            if (entries[i].kind == EntryKind::Directory) {
                if (lookAhead_) {
                    if (aheads[i] && i < aheadNext) --aheadOut;
                    aheadNext = std::max(aheadNext, i + 1);
                    readAhead();
                }
                if (Status s =
                        folder(src, dst, entries[i].name, facts[i], std::move(aheads[i]), here);
                    !s)
                    return s;
            } else if (entries[i].kind == EntryKind::RegularFile) {
                if (Status s = file(dst, entries[i].name, facts[i], copies.get(), jobs[i], here);
                    !s)
                    return s;
            } else if (entries[i].kind == EntryKind::Other && !countOnly_) {
                // A FIFO, socket or device holds no data to back up.
                skip(here / entries[i].name, kSyncSkipSpecialFile, 0);
            }
        }
        return Status::success();
    }

    // Temporary copies of an earlier run that was killed; a folder that cannot
    // be listed or cleared now is left to the next run.
    // inTarget: the target's entries when they were listed ahead.
    static void removeLeftovers(const std::vector<platform::FolderEntry>& entries,
                                const Folder& dst,
                                const std::vector<platform::FolderEntry>* inTarget) {
        std::vector<platform::FolderEntry> listed;
        if (!inTarget) {
            if (dst.list(listed) != 0) return;
            inTarget = &listed;
        }
        for (const std::string& name : leftoverTemporaries(entries, *inTarget))
            dst.removeChild(name);
    }

    static bool needsCopy(const EntryFacts& f) {
        return f.err == 0 && f.mine.kind == EntryKind::RegularFile &&
               (f.there.kind == EntryKind::Missing || f.there.mtimeNs < f.mine.mtimeNs);
    }

    void startCopies(const std::shared_ptr<FolderCopies>& copies) {
        Workers& pool = workers();
        const size_t runners = std::min(copies->jobs.size() - 1, kCopiesPerFolder - 1);
        if (runners == 0) return;  // a single copy: the walk makes it
        pool.submit(std::vector<std::function<void()>>(runners, [copies, &pool] {
            while (copies->runNext(pool)) {
            }
        }));
    }

    // Cancels the copies not yet started and removes the ones not yet handed on.
    void abandon(FolderCopies& copies) {
        for (CopyJob& job : copies.jobs) {
            int expected = CopyJob::Queued;
            if (job.state.compare_exchange_strong(expected, CopyJob::Cancelled)) continue;
            workers().waitUntil([&] { return job.state.load() == CopyJob::Done; });
            if (job.err == 0 && !job.temp.empty()) copies.dst->removeChild(job.temp);
        }
    }

    Status folder(const Folder& src, const FolderPtr& dst, const std::string& name,
                  const EntryFacts& facts, std::shared_ptr<LookAhead> ahead,
                  const std::filesystem::path& here) {
        if (Status s = check(facts.err, false); !s) return s;
        bool fresh = facts.there.kind == EntryKind::Missing;
        ahead = take(std::move(ahead), dst && !fresh);
        FolderPtr child = ahead ? ahead->folder : nullptr;
        if (!child) {
            child = std::make_shared<Folder>();
            int err = src.openChild(name, false, *child);
            if (err == ENOENT || err == ELOOP || err == ENOTDIR)
                return Status::success();  // gone since the listing
            if (err != 0 && unreadable(err)) {
                // Neither counted nor made: nothing of it can be copied.
                if (!countOnly_) skip(here / name, kSyncSkipUnreadable, err);
                return Status::success();
            }
            if (Status s = check(err, false); !s) return s;
        }
        if (fresh) {
            if (countOnly_) {
                ++*totalItems_;
            } else if (!platform::nameFits(names_, name)) {
                skip(here / name, kSyncSkipNameNotAllowed, 0);
                return Status::success();
            } else {
                if (Status s = check(dst->makeChild(name), false); !s) return s;
                ++state_.itemsDone;
                report(2);
            }
        }
        FolderPtr childTarget = ahead ? ahead->target : nullptr;
        bool linked = false;
        if (dst && !(countOnly_ && fresh) && !childTarget) {
            childTarget = std::make_shared<Folder>();
            int err = dst->openChild(name, false, *childTarget);
            if (err == ELOOP || err == ENOTDIR) {  // a link, or no folder at all
                err = dst->openChild(name, true, *childTarget);
                linked = err == 0;
            }
            // A count goes on past a target it cannot enter; the copy pass reports it.
            if (err != 0 && countOnly_) {
                childTarget.reset();
            } else if (Status s = check(err, false); !s) {
                return s;
            }
        }
        return walk(child, childTarget, fresh && !countOnly_, linked, std::move(ahead),
                    here / name);
    }

    Status file(const FolderPtr& dst, const std::string& name, const EntryFacts& facts,
                FolderCopies* copies, CopyJob* job, const std::filesystem::path& here) {
        if (facts.err != 0 && facts.atSource && unreadable(facts.err)) {
            if (!countOnly_) skip(here / name, kSyncSkipUnreadable, facts.err);
            return Status::success();
        }
        if (Status s = check(facts.err, true); !s) return s;
        if (facts.mine.kind != EntryKind::RegularFile)
            return Status::success();  // gone or replaced since the listing
        if (!needsCopy(facts)) {
            if (!countOnly_) report(1);
            return Status::success();
        }
        if (countOnly_) {
            ++*totalItems_;
            *totalBytes_ += facts.mine.size;
            return Status::success();
        }
        // Known before the copy: a name the target refuses costs no attempt.
        if (!platform::nameFits(names_, name)) {
            skip(here / name, kSyncSkipNameNotAllowed, 0);
            return Status::success();
        }
        if (!copies->run(*job)) {
            auto done = [&] { return job->state.load() == CopyJob::Done; };
            while (!done()) {
                if (!copies->runNext(workers())) workers().waitUntil(done);
            }
        }
        if (job->err != 0 && job->failedAt == platform::CopySide::Source) {
            if (job->err == ENOENT || job->err == ELOOP) {
                report(1);  // gone, or replaced by a link, since the listing
                return Status::success();
            }
            if (unreadable(job->err)) {
                skip(here / name, kSyncSkipUnreadable, job->err);
                return Status::success();
            }
        }
        if (Status s = check(job->err, true); !s) return s;
        std::string temp = std::move(job->temp);
        job->temp.clear();  // handed on: no longer the folder's to remove
        if (Status s = check(commits_.add(dst, std::move(temp), name, job->copied), true); !s)
            return s;
        int64_t now = state_.now();
        uint64_t bytes = state_.bytesDone += facts.mine.size;
        int left = remainingSecondsFor(*totalBytes_, bytes, now - state_.startNs.load());
        if (left >= 0) state_.remainingSeconds = left;
        ++state_.itemsDone;
        report(2);
        return Status::success();
    }

    // A source entry that cannot be read is passed over; running out of
    // memory or descriptors is this process's trouble and ends the pass.
    static bool unreadable(int err) {
        return err != ENOMEM && err != EMFILE && err != ENFILE && err != platform::kMediumGone;
    }

    // Passes over an entry of the source; the pass goes on and ends as partial.
    void skip(const std::filesystem::path& path, SyncSkipReason reason, int err) {
        if (state_.skipped.size() < kSyncSkippedListed)
            state_.skipped.push_back({path, reason, err});
        ++state_.skippedCount;
        report(1);
    }

    void report(int times) {
        if (!progress_) return;
        int items = *totalItems_;
        int done = state_.itemsDone.load();
        int left = state_.remainingSeconds.load();
        for (int i = 0; i < times; ++i) progress_(items, done, left, itemId_);
    }

    // An errno value as the walk's failure: the Windows code the exports answer.
    static Status check(int err, bool aboutFile) {
        return err == 0 ? Status::success() : Status::failure(windowsErrorFor(err, aboutFile));
    }

    SyncState& state_;
    const int itemId_;
    const bool countOnly_;
    int* const totalItems_;
    uint64_t* const totalBytes_;
    const SyncProgressCallback& progress_;
    int64_t timeStep_ = 1;
    platform::NameRules names_ = platform::NameRules::Posix;  // the target's
    bool lookAhead_ = true;
    CommitQueue commits_;
    Workers* pool_ = nullptr;   // once this call has used it; drained at its end
    std::atomic<int> held_{0};  // look-aheads alive
};

int codeOfCurrentException() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return 8;
    } catch (const std::system_error& e) {
        return e.code().value() != 0 ? windowsErrorFor(e.code().value(), true) : kInternalError;
    } catch (...) {
        // Whatever the progress callback throws, the pass has failed.
        return kInternalError;
    }
}

}  // namespace

int syncTree(SyncState& state, int itemId, const std::filesystem::path& source,
             const std::filesystem::path& target, bool countOnly, int* totalItems,
             uint64_t* totalBytes, const SyncProgressCallback& progress) {
    if (!totalItems || !totalBytes) return 87;
    try {
        if (countOnly) state.resetProgress();
        if (!countOnly) {
            state.skipped.clear();
            state.skippedCount = 0;
        }
        return Walk(state, itemId, countOnly, totalItems, totalBytes, progress).run(source, target);
    } catch (...) {
        return codeOfCurrentException();
    }
}

}  // namespace dirsync
