#include "tree_sync.h"

#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "commit_queue.h"
#include "platform/file_tree.h"
#include "workers.h"

namespace dirsync {
namespace {

using platform::EntryKind;
using platform::EntryStat;
using platform::Folder;
using FolderPtr = std::shared_ptr<Folder>;

constexpr int kInternalError = 1359;
constexpr size_t kParallelFrom = 16;  // smaller folders are stat'ed inline

int codeOfCurrentException();

// A failure carries the Windows code; stopping is not a failure.
struct Failure {
    int code;
};

// What a folder entry needs before it is handled, gathered ahead for the whole
// folder (in parallel for large ones).
struct EntryFacts {
    int err = 0;  // errno of a stat that failed
    EntryStat mine;
    EntryStat there;
};

// A file copy started ahead of the walk; the walk waits for it in order.
struct CopyJob {
    enum State { Queued, Running, Done, Cancelled };
    std::atomic<int> state{Queued};
    int err = 0;
    std::string temp;
    uint64_t copied = 0;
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
        Folder src;
        if (int err = Folder::open(source, src)) return windowsErrorFor(err, false);
        auto dst = std::make_shared<Folder>();
        if (int err = Folder::open(target, *dst)) {
            // Counting against a target that is not there yet counts everything.
            if (!countOnly_ || err != ENOENT) return windowsErrorFor(err, false);
            dst.reset();
        }
        if (dst && !countOnly_) timeStep_ = dst->timeStepNs();
        int result = 0;
        try {
            walk(src, dst, false);
        } catch (const Failure& f) {
            result = f.code;
        } catch (...) {
            result = codeOfCurrentException();
        }
        // Copies finished before a stop or an error stay, as whole files.
        int err = commits_.finish();
        if (result == 0 && err != 0) result = windowsErrorFor(err, true);
        return result;
    }

  private:
    Workers& workers() {
        if (!workers_) workers_ = std::make_unique<Workers>(Workers::defaultCount());
        return *workers_;
    }

    // dstEmpty: the target folder was made by this pass, so nothing there to compare.
    void walk(const Folder& src, const FolderPtr& dst, bool dstEmpty) {
        std::vector<platform::FolderEntry> entries;
        if (int err = src.list(entries)) throw Failure{windowsErrorFor(err, false)};

        std::vector<EntryFacts> facts(entries.size());
        auto gather = [&](size_t i) {
            const platform::FolderEntry& e = entries[i];
            EntryFacts& f = facts[i];
            if (e.kind == EntryKind::RegularFile) f.err = src.statChild(e.name, false, f.mine);
            bool look =
                e.kind == EntryKind::Directory || (e.kind == EntryKind::RegularFile && f.err == 0 &&
                                                   f.mine.kind == EntryKind::RegularFile);
            if (look && dst && !dstEmpty && f.err == 0)
                f.err = dst->statChild(e.name, true, f.there);
        };
        if (entries.size() >= kParallelFrom) {
            workers().forEach(entries.size(), gather);
        } else {
            for (size_t i = 0; i < entries.size(); ++i) gather(i);
        }

        // Copies start ahead; a stop or a failure cancels those not yet reached.
        std::vector<std::shared_ptr<CopyJob>> jobs(entries.size());
        struct Abandon {
            Abandon(Walk& w, const FolderPtr& d, std::vector<std::shared_ptr<CopyJob>>& j)
                : walk(w), dst(d), jobs(j) {}
            ~Abandon() { walk.abandon(jobs, *dst); }
            Walk& walk;
            const FolderPtr& dst;
            std::vector<std::shared_ptr<CopyJob>>& jobs;
        };
        std::optional<Abandon> abandon;
        if (!countOnly_) {
            std::vector<std::function<void()>> copies;
            for (size_t i = 0; i < entries.size(); ++i) {
                if (entries[i].kind == EntryKind::RegularFile && needsCopy(facts[i])) {
                    jobs[i] = std::make_shared<CopyJob>();
                    copies.push_back(copyTask(jobs[i], src, dst, entries[i].name, facts[i].mine));
                }
            }
            abandon.emplace(*this, dst, jobs);
            // All at once: the pool is woken once per folder, not once per file.
            if (!copies.empty() && state_.startNs.load() == SyncState::kNotTaken)
                state_.startNs = state_.now();
            workers().submit(std::move(copies));
        }

        for (size_t i = 0; i < entries.size(); ++i) {
            if (state_.stop.load()) return;
            // Links are passed over: a linked folder could lead outside the tree or
            // back into it, and a linked file's content belongs to another tree.
            if (entries[i].kind == EntryKind::Directory) {
                folder(src, dst, entries[i].name, facts[i]);
            } else if (entries[i].kind == EntryKind::RegularFile) {
                file(dst, entries[i].name, facts[i], jobs[i]);
            }
        }
    }

    static bool needsCopy(const EntryFacts& f) {
        return f.err == 0 && f.mine.kind == EntryKind::RegularFile &&
               (f.there.kind == EntryKind::Missing || f.there.mtimeNs < f.mine.mtimeNs);
    }

    std::function<void()> copyTask(const std::shared_ptr<CopyJob>& job, const Folder& src,
                                   const FolderPtr& dst, const std::string& name,
                                   const EntryStat& mine) {
        return [job, &src, dst, name, mine, timeStep = timeStep_] {
            int expected = CopyJob::Queued;
            if (!job->state.compare_exchange_strong(expected, CopyJob::Running)) return;
            try {
                job->err = platform::copyToTemporary(src, name, mine, *dst, name, timeStep,
                                                     job->temp, job->copied);
            } catch (...) {
                job->err = ENOMEM;
            }
            job->state = CopyJob::Done;
        };
    }

    // Cancels the copies not yet started and removes the ones not yet handed on.
    void abandon(std::vector<std::shared_ptr<CopyJob>>& jobs, const Folder& dst) {
        for (auto& job : jobs) {
            if (!job) continue;
            int expected = CopyJob::Queued;
            if (job->state.compare_exchange_strong(expected, CopyJob::Cancelled)) continue;
            workers().waitUntil([&] { return job->state.load() == CopyJob::Done; });
            if (job->err == 0 && !job->temp.empty()) dst.removeChild(job->temp);
        }
    }

    void folder(const Folder& src, const FolderPtr& dst, const std::string& name,
                const EntryFacts& facts) {
        check(facts.err, false);
        bool fresh = facts.there.kind == EntryKind::Missing;
        if (fresh) {
            if (countOnly_) {
                ++*totalItems_;
            } else {
                check(dst->makeChild(name), false);
                ++state_.itemsDone;
                report(2);
            }
        }
        Folder child;
        check(src.openChild(name, false, child), false);
        FolderPtr childTarget;
        if (dst && !(countOnly_ && fresh)) {
            childTarget = std::make_shared<Folder>();
            int err = dst->openChild(name, true, *childTarget);
            // A count goes on past a target it cannot enter; the copy pass reports it.
            if (err != 0 && countOnly_) {
                childTarget.reset();
            } else {
                check(err, false);
            }
        }
        walk(child, childTarget, fresh && !countOnly_);
    }

    void file(const FolderPtr& dst, const std::string& name, const EntryFacts& facts,
              std::shared_ptr<CopyJob>& job) {
        check(facts.err, true);
        if (facts.mine.kind != EntryKind::RegularFile)
            return;  // gone or replaced since the listing
        if (!needsCopy(facts)) {
            if (!countOnly_) report(1);
            return;
        }
        if (countOnly_) {
            ++*totalItems_;
            *totalBytes_ += facts.mine.size;
            return;
        }
        workers().waitUntil([&] { return job->state.load() == CopyJob::Done; });
        std::shared_ptr<CopyJob> done = std::move(job);
        check(done->err, true);
        check(commits_.add(dst, std::move(done->temp), name, done->copied), true);
        int64_t now = state_.now();
        uint64_t bytes = state_.bytesDone += facts.mine.size;
        int left = remainingSecondsFor(*totalBytes_, bytes, now - state_.startNs.load());
        if (left >= 0) state_.remainingSeconds = left;
        ++state_.itemsDone;
        report(2);
    }

    void report(int times) {
        if (!progress_) return;
        int items = *totalItems_;
        int done = state_.itemsDone.load();
        int left = state_.remainingSeconds.load();
        for (int i = 0; i < times; ++i) progress_(items, done, left, itemId_);
    }

    static void check(int err, bool aboutFile) {
        if (err != 0) throw Failure{windowsErrorFor(err, aboutFile)};
    }

    SyncState& state_;
    const int itemId_;
    const bool countOnly_;
    int* const totalItems_;
    uint64_t* const totalBytes_;
    const SyncProgressCallback& progress_;
    int64_t timeStep_ = 1;
    CommitQueue commits_;
    std::unique_ptr<Workers> workers_;  // last member: joined before the rest goes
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
        return Walk(state, itemId, countOnly, totalItems, totalBytes, progress).run(source, target);
    } catch (...) {
        return codeOfCurrentException();
    }
}

}  // namespace dirsync
