#include "tree_sync.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "copy_outcomes.h"
#include "entry_facts.h"
#include "folder_copies.h"
#include "leftovers.h"
#include "look_ahead.h"
#include "parallel_count.h"
#include "platform/file_tree.h"
#include "platform/status.h"
#include "source_listings.h"
#include "workers.h"

namespace dirsync {
namespace {

using platform::EntryKind;
using platform::Folder;
using platform::FolderEntry;
using platform::Status;

constexpr int kInternalError = 1359;
constexpr size_t kParallelFrom = 16;  // smaller folders are stat'ed inline
// Folders with copies under way or not yet handed on while the walk goes
// ahead of them; each holds its two folders open.
constexpr size_t kFoldersInFlight = 16;

int codeOfCurrentException();

bool overlapping(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    auto ca = std::filesystem::canonical(a, ec);
    if (ec) return true;
    auto cb = std::filesystem::canonical(b, ec);
    if (ec) return true;
    auto [ia, ib] = std::mismatch(ca.begin(), ca.end(), cb.begin(), cb.end());
    return ia == ca.end() || ib == cb.end();  // one lies within the other
}

// One pass over one item's tree, folder by folder in the walk's order: what
// each entry is decided, counted or copied, and handed on in that order.
class Walk {
  public:
    // dst: the target folder; null for a count against a target not there yet.
    Walk(SyncState& state, int itemId, bool countOnly, int* totalItems, uint64_t* totalBytes,
         const SyncProgressCallback& progress, const std::filesystem::path& source,
         const std::filesystem::path& target, const Folder* dst)
        : state_(state),
          countOnly_(countOnly),
          totalItems_(totalItems),
          totalBytes_(totalBytes),
          pool_(state),
          // Both passes decide alike what is to be copied.
          rules_(dst ? TargetRules(*dst) : TargetRules()),
          // A copy into its own source (or the reverse) changes what it is
          // about to read; only there does reading ahead see something else,
          // and there the walk waits for each copy before it goes on.
          lookAhead_(countOnly || !overlapping(source, target)),
          window_(lookAhead_ ? kFoldersInFlight : 0),
          listings_(state.counted, source, target, countOnly, dst != nullptr, state.fault),
          reads_(pool_, listings_, rules_, countOnly),
          count_(state.stop, pool_, listings_, rules_),
          outcomes_(state, itemId, totalItems, totalBytes, progress, pool_, source, countOnly) {}

    // src and dst are the item's source and target folders, source the
    // source's path.
    int run(const FolderPtr& src, const FolderPtr& dst, const std::filesystem::path& source) {
        // Nothing of this call runs on after it returns.
        struct Drain {
            ~Drain() { pool.drain(); }
            CallWorkers& pool;
        } drain{pool_};
        // A failure of the walk carries the Windows code; stopping is not a
        // failure. What outside code throws (memory, threads, the progress
        // callback) ends the walk here, so the copies handed on are still kept.
        int result = 0;
        try {
            if (!countOnly_ || !count_.run(src, dst, source, *totalItems_, *totalBytes_)) {
                result = walk(src, dst, false, nullptr, source).error;
                if (result == 0) result = outcomes_.settle(0).error;
            }
        } catch (...) {
            result = codeOfCurrentException();
        }
        // What a stop or a failure left unfinished goes; copies handed on
        // before it stay, as whole files. One of them not placed comes before
        // whatever the walk ended at: the pass failed there.
        const Status placed = outcomes_.finish();
        if (!placed) result = placed.error;
        if (result == 0 && !countOnly_ && state_.skippedCount > 0) result = kSyncPartialCopy;
        // A walk that failed may leave reads ahead under way, which use the
        // listings: they end before what the count kept is handed over.
        pool_.drain();
        listings_.handOver();
        return result;
    }

  private:
    // dstEmpty: the target folder was made by this pass, so nothing there to compare.
    // ahead: this folder read ahead, as ReadAhead::take gave it.
    // here: the folder's path in the source tree, for what the pass passes over.
    // listed: its listing, when the caller read it (ahead is null then).
    Status walk(const FolderPtr& srcPtr, const FolderPtr& dst, bool dstEmpty,
                std::shared_ptr<LookAhead> ahead, const std::filesystem::path& here,
                Listing* listed = nullptr) {
        const Folder& src = *srcPtr;
        const Folder* there = dst && !dstEmpty ? dst.get() : nullptr;
        std::vector<FolderEntry> entries;
        std::vector<EntryFacts> facts;
        FolderNote note;
        // Subfolders are read ahead, a few at a time; those not reached are dropped.
        SubfolderReads reads(reads_, lookAhead_);
        bool gathered = false;
        const std::vector<FolderEntry>* inTarget = nullptr;
        if (ahead) {
            entries = std::move(ahead->entries);
            facts = std::move(ahead->facts);
            gathered = ahead->hasFacts;
            note = ahead->note;
            reads.adopt(std::move(ahead->children));
            ahead->children.clear();  // the walk's now: not to be cancelled with ahead
            if (ahead->targetListed) inTarget = &ahead->inTarget;
        } else if (listed) {
            entries = std::move(listed->entries);
            note = listed->note;
        } else if (int err = listings_.list(src, here, entries, note)) {
            return outcomes_.check(err, false, here);
        }
        reads.listed(entries.size());
        if (!gathered) gatherFacts(src, there, entries, facts);
        if (countOnly_) listings_.keep(here, note, entries);

        // Before this folder's own copies start, so none of them is taken for one.
        if (!countOnly_ && there && !state_.stop.load()) removeLeftovers(entries, *dst, inTarget);
        ahead.reset();  // reached: no longer held (the caller keeps its folders)

        std::vector<CopyJob*> jobs(entries.size());
        std::shared_ptr<FolderCopies> copies;
        if (!countOnly_) copies = startCopies(srcPtr, dst, here, entries, facts, jobs);
        reads.begin(entries, facts, srcPtr, dst, there != nullptr, here);

        for (size_t i = 0; i < entries.size(); ++i) {
            if (state_.stop.load()) return Status::success();
            // Links are passed over: a linked folder could lead outside the tree or
            // back into it, and a linked file's content belongs to another tree.
            Status s;
            if (entries[i].kind == EntryKind::Directory) {
                s = folder(src, dst, entries[i].name, facts[i], reads.reach(i), here);
            } else if (entries[i].kind == EntryKind::RegularFile) {
                s = file(src, entries[i].name, facts[i], copies.get(), jobs[i], here);
            } else if (entries[i].kind == EntryKind::Other && !countOnly_) {
                // A FIFO, socket or device holds no data to back up.
                s = outcomes_.passOver(here / entries[i].name, kSyncSkipSpecialFile, 0);
            }
            if (s && outcomes_.waiting()) s = outcomes_.settle(window_);
            if (!s) return s;
        }
        return Status::success();
    }

    // The facts of a folder's entries; a large folder's are gathered by the pool.
    void gatherFacts(const Folder& src, const Folder* there,
                     const std::vector<FolderEntry>& entries, std::vector<EntryFacts>& facts) {
        facts.assign(entries.size(), EntryFacts{});
        rules_.markMisfits(entries, facts);
        auto one = [&](size_t i) { rules_.gather(src, there, entries[i], facts[i]); };
        if (entries.size() >= kParallelFrom) {
            pool_.get().forEach(entries.size(), one);
        } else {
            for (size_t i = 0; i < entries.size(); ++i) one(i);
        }
    }

    // A folder's copies start ahead of the walk, one job per file to copy
    // (in jobs, by entry); a stop or a failure cancels those not yet handed on.
    std::shared_ptr<FolderCopies> startCopies(const FolderPtr& src, const FolderPtr& dst,
                                              const std::filesystem::path& here,
                                              const std::vector<FolderEntry>& entries,
                                              const std::vector<EntryFacts>& facts,
                                              std::vector<CopyJob*>& jobs) {
        std::shared_ptr<FolderCopies> copies;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].kind == EntryKind::RegularFile && facts[i].misfit == 0 &&
                rules_.needsCopy(facts[i])) {
                if (!copies) {
                    copies = std::make_shared<FolderCopies>(src, dst, rules_, state_.fault,
                                                            state_.stop, outcomes_.inOrder(), here);
                }
                jobs[i] = &copies->jobs.emplace_back(entries[i].name, facts[i].mine);
            }
        }
        if (copies) outcomes_.start(copies);
        return copies;
    }

    Status folder(const Folder& src, const FolderPtr& dst, const std::string& name,
                  const EntryFacts& facts, std::shared_ptr<LookAhead> ahead,
                  const std::filesystem::path& here) {
        const std::filesystem::path at = here / name;
        if (facts.misfit != 0) {
            if (ahead) ahead->cancel();
            return countOnly_
                       ? Status::success()
                       : outcomes_.passOver(at, static_cast<SyncSkipReason>(facts.misfit), 0);
        }
        // Only the target's copy of a folder is stat'ed.
        if (facts.err != 0) {
            if (ahead) ahead->cancel();
            return outcomes_.met(at, facts.err, platform::CopySide::Target, nullptr, false);
        }
        bool fresh = facts.there.kind == EntryKind::Missing;
        ahead = reads_.take(std::move(ahead), dst && !fresh);
        FolderPtr child = ahead ? ahead->folder : nullptr;
        Listing listing;
        if (!child) {
            child = std::make_shared<Folder>();
            // A folder that opens but cannot be entered (read but no search
            // permission) lists nothing either. Neither counted nor made:
            // nothing of it can be copied.
            int err = src.openChild(name, false, *child);
            if (err == 0) err = listings_.list(*child, at, listing.entries, listing.note);
            if (err != 0) return outcomes_.met(at, err, platform::CopySide::Source, &src, false);
        }
        bool made = false;
        if (fresh) {
            if (countOnly_) {
                ++*totalItems_;
            } else {
                int err = state_.fault ? state_.fault(SyncStep::MakeFolder, at) : 0;
                if (err == 0) err = dst->makeChild(name);
                if (refusedName(err)) return outcomes_.passOver(at, kSyncSkipNameNotAllowed, err);
                // Made meanwhile, maybe as a link: opening it tells. A folder
                // the target refuses alone (its parent is not to be written)
                // is passed over with what it holds.
                if (err != 0 && err != EEXIST)
                    return outcomes_.met(at, err, platform::CopySide::Target, nullptr, false);
                made = err == 0;
                if (made) {
                    if (Status s = outcomes_.made(); !s) return s;
                }
            }
        }
        FolderPtr childTarget = ahead ? ahead->target : nullptr;
        if (dst && !(countOnly_ && fresh) && !childTarget) {
            childTarget = std::make_shared<Folder>();
            // Never through a link, also one put there since it was looked at.
            int err = dst->openChild(name, false, *childTarget);
            if (err != 0 && countOnly_) {
                // A count goes on past a target it cannot enter; the copy pass reports it.
                childTarget.reset();
            } else if (err == ELOOP || err == ENOTDIR) {
                platform::EntryStat there;
                const bool link =
                    dst->statChild(name, false, there) == 0 && there.kind == EntryKind::Symlink;
                return outcomes_.passOver(at, link ? kSyncSkipTargetLink : kSyncSkipKindClash, 0);
            } else if (err != 0) {
                return outcomes_.met(at, err, platform::CopySide::Target, nullptr, false);
            }
        }
        Listing* listed = ahead ? nullptr : &listing;
        return walk(child, childTarget, made, std::move(ahead), at, listed);
    }

    Status file(const Folder& src, const std::string& name, const EntryFacts& facts,
                FolderCopies* copies, CopyJob* job, const std::filesystem::path& here) {
        if (facts.err != 0) {
            const auto side =
                facts.atSource ? platform::CopySide::Source : platform::CopySide::Target;
            return outcomes_.met(here / name, facts.err, side, &src, true);
        }
        if (facts.mine.kind != EntryKind::RegularFile)
            return Status::success();  // gone or replaced since the listing
        // Known before the copy: a name the target refuses costs no attempt.
        if (facts.misfit != 0) {
            return countOnly_ ? Status::success()
                              : outcomes_.passOver(here / name,
                                                   static_cast<SyncSkipReason>(facts.misfit), 0);
        }
        if (!rules_.needsCopy(facts)) return countOnly_ ? Status::success() : outcomes_.report(1);
        if (countOnly_) {
            if (!readable(src, name)) return Status::success();
            ++*totalItems_;
            *totalBytes_ += facts.mine.size;
            return Status::success();
        }
        outcomes_.copy(copies, job);
        return Status::success();
    }

    SyncState& state_;
    const bool countOnly_;
    int* const totalItems_;
    uint64_t* const totalBytes_;
    CallWorkers pool_;
    const TargetRules rules_;
    const bool lookAhead_;
    const size_t window_;
    SourceListings listings_;
    ReadAhead reads_;
    ParallelCount count_;
    CopyOutcomes outcomes_;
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
        auto src = std::make_shared<Folder>();
        if (int err = Folder::open(source, *src)) return windowsErrorFor(err, false);
        auto dst = std::make_shared<Folder>();
        if (int err = Folder::open(target, *dst)) {
            // Counting against a target that is not there yet counts everything.
            if (!countOnly || err != ENOENT) return windowsErrorFor(err, false);
            dst.reset();
        }
        return Walk(state, itemId, countOnly, totalItems, totalBytes, progress, source, target,
                    dst.get())
            .run(src, dst, source);
    } catch (...) {
        return codeOfCurrentException();
    }
}

}  // namespace dirsync
