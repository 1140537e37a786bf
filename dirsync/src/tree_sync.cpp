#include "tree_sync.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "commit_queue.h"
#include "leftovers.h"
#include "platform/file_names.h"
#include "platform/file_tree.h"
#include "platform/folder_changes.h"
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
// A folder's copies run one after another on one thread: each creates its
// file under the folder's lock, so a second thread there would only wait for
// it. Copies into different folders run side by side, while the walk goes on
// with the folders after them. A folder of large files takes a thread more
// per this many bytes: there the data, not the lock, is the cost.
constexpr uint64_t kBytesPerRunner = uint64_t{16} << 20;
// Folders with copies under way or not yet handed on while the walk goes
// ahead of them; each holds its two folders open.
constexpr size_t kFoldersInFlight = 16;
// Copies a runner finishes before it wakes a walk that waits for them.
constexpr size_t kCopiesPerWakeUp = 16;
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
    // Why the target cannot take its name (0: it can); such an entry is
    // never looked up there, as the lookup itself may fail.
    int misfit = 0;
    EntryStat mine;
    EntryStat there;
};

// A source folder the walk reads: its stamp, taken before its entries are
// read, and the watch on it.
struct FolderNote {
    bool sourceStamped = false;
    FolderStamp source;
    int watch = -1;  // count pass: the source folder's watch
};

// A folder's listing, read before the walk enters it.
struct Listing {
    std::vector<platform::FolderEntry> entries;
    FolderNote note;
};

// Entries in inode order: a cold tree's stats read its inode tables in one
// sweep, and copies read the files in the order the file system made them.
void inInodeOrder(std::vector<platform::FolderEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const platform::FolderEntry& a, const platform::FolderEntry& b) {
                         return a.inode < b.inode;
                     });
}

// A subfolder read on the pool before the walk reaches it, so that small
// folders are listed and stat'ed side by side rather than one after another.
// The walk takes its listing, facts and open folders when it was read the way
// the walk would read it there; otherwise the walk reads the folder itself.
// A read with facts goes on to read its own subfolders while few enough are
// held, so the pool need not wait for the walk to enter a folder.
struct LookAhead {
    enum State { Queued, Running, Done, Cancelled };
    LookAhead(std::atomic<int>& count, FolderPtr src, FolderPtr dst, std::string entry,
              std::filesystem::path path)
        : held(count),
          parent(std::move(src)),
          parentTarget(std::move(dst)),
          name(std::move(entry)),
          here(std::move(path)) {
        ++held;
    }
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
    FolderPtr parent;        // until it is read
    FolderPtr parentTarget;  // until it is read; null when the target's side is not read
    const std::string name;
    std::atomic<int> state{Queued};
    std::atomic<bool> awaited{false};  // the walk sleeps until it is done
    bool withTarget = false;           // the target's side was opened and stat'ed too
    bool listed = false;
    bool hasFacts = false;
    std::filesystem::path here;  // the folder's path in the source tree
    FolderPtr folder;            // the source folder
    FolderPtr target;            // the target folder, when withTarget
    FolderNote note;             // of the folder and (when hasFacts) its target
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
    FolderCopies(FolderPtr s, FolderPtr d, const platform::TimeKeeping& t,
                 std::filesystem::path path)
        : src(std::move(s)), dst(std::move(d)), times(t), here(std::move(path)) {}
    const FolderPtr src;
    const FolderPtr dst;
    const platform::TimeKeeping times;
    const std::filesystem::path here;  // the folder's path in the source tree
    std::deque<CopyJob> jobs;          // their addresses stay put
    std::atomic<size_t> next{0};
    std::atomic<size_t> finished{0};  // by runners
    size_t handed = 0;                // jobs whose results the walk has taken (its thread only)

    // Runs job unless it has been taken already; true when this call ran it.
    bool run(CopyJob& job) {
        int expected = CopyJob::Queued;
        if (!job.state.compare_exchange_strong(expected, CopyJob::Running)) return false;
        try {
            job.err = platform::copyToTemporary(*src, job.name, job.mine, *dst, job.name, times,
                                                job.temp, job.copied, &job.failedAt);
        } catch (...) {
            job.err = ENOMEM;
        }
        job.state = CopyJob::Done;
        return true;
    }

    // Runs the next copy nobody has taken; false when none is left. The walk
    // hands the copies on in order, so it is woken every few copies and at
    // the folder's last, not at each.
    bool runNext(Workers& pool) {
        for (size_t i; (i = next++) < jobs.size();) {
            if (run(jobs[i])) {
                const size_t n = ++finished;
                if (n % kCopiesPerWakeUp == 0 || n == jobs.size()) pool.notifyWaiters();
                return true;
            }
        }
        return false;
    }
};

// What the walk has passed and not yet handed on, in the walk's order:
// progress reports, entries passed over, and copies, which finish on the
// pool while the walk goes on with the folders after theirs.
struct Pending {
    enum Kind { Report, Made, Skip, Copy };
    explicit Pending(Kind k, int t = 0) : kind(k), times(t) {}
    Kind kind;
    int times;                   // Report
    std::filesystem::path path;  // Skip
    SyncSkipReason reason = kSyncSkipUnreadable;
    int err = 0;
    FolderCopies* copies = nullptr;  // Copy; held by the walk's folders in flight
    CopyJob* job = nullptr;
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
        // Both passes decide alike what is to be copied.
        if (dst) {
            times_ = dst->timeKeeping();
            const std::string type = dst->fileSystemType();
            names_ = platform::nameRulesOf(type);
            largest_ = platform::largestFileOf(type);
        }
        // A copy into its own source (or the reverse) changes what it is about to
        // read; only there does reading ahead see something else, and there the
        // walk waits for each copy before it goes on.
        lookAhead_ = countOnly_ || !overlapping(source, target);
        window_ = lookAhead_ ? kFoldersInFlight : 0;
        if (countOnly_) {
            passStartNs_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
            keepRoom_ = state_.counted.room(source, target);
            changes_ = std::make_shared<platform::FolderChanges>();
        } else {
            seen_ = state_.counted.take(source, target, &changes_);
        }
        // A failure of the walk carries the Windows code; stopping is not a
        // failure. What outside code throws (memory, threads, the progress
        // callback) ends the walk here, so the copies handed on are still kept.
        int result = 0;
        try {
            if (!countOnly_ || !countInParallel(src, dst, source)) {
                result = walk(src, dst, false, nullptr, source).error;
                if (result == 0) result = settle(0).error;
            }
        } catch (...) {
            result = codeOfCurrentException();
        }
        // What a stop or a failure left unfinished goes; copies handed on
        // before it stay, as whole files.
        discard();
        int err = commits_.finish();
        if (result == 0 && err != 0) result = windowsErrorFor(err, true);
        if (result == 0 && !countOnly_ && state_.skippedCount > 0) result = kSyncPartialCopy;
        if (countOnly_)
            state_.counted.keep(source, target, std::move(kept_), keptEntries_,
                                std::move(changes_));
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

    // Lists a source folder, or takes its listing from the count pass when
    // the folder has not changed since; in inode order.
    int listSource(const Folder& folder, const std::filesystem::path& here,
                   std::vector<platform::FolderEntry>& entries, FolderNote& note) const {
        EntryStat self;
        if (folder.statSelf(self) == 0) {
            note.sourceStamped = true;
            note.source = FolderStamp::of(self);
        }
        const SeenFolder* seen = nullptr;
        if (!seen_.empty()) {
            auto it = seen_.find(here.native());
            if (it != seen_.end()) seen = &it->second;
        }
        // Not every file system changes a folder's stamp when its entries
        // change (exfat-fuse, fusefat): a listing is taken over only from a
        // folder whose notices tell that none did. Its files are stat'ed
        // again all the same: no notice tells of every way a file is written.
        if (seen && seen->sourceKept && note.sourceStamped && seen->source == note.source &&
            seen->watch >= 0 && changes_ && !changes_->entriesChanged(seen->watch)) {
            seen->listing(entries);
            return 0;
        }
        // Watched before it is listed: the copy pass then knows whether an
        // entry was made, removed or renamed since, one made during the
        // listing among them. One it will not keep is not.
        if (countOnly_ && changes_ && note.sourceStamped &&
            CountMemory::settled(note.source, passStartNs_))
            note.watch = changes_->watch(folder, note.source.device);
        if (int err = folder.list(entries)) return err;
        inInodeOrder(entries);
        return 0;
    }

    // The facts of entry i, each side stat'ed now, in either pass: what the
    // count pass saw of a file tells nothing of a write made since, which
    // no notice may have told of (through another hard link, kernel AIO, a
    // mapping, or in the target). dst is null when there is nothing there to
    // compare.
    void gather(const Folder& src, const Folder* dst, const platform::FolderEntry& e,
                EntryFacts& f) const {
        if (e.kind == EntryKind::RegularFile) {
            f.err = src.statChild(e.name, false, f.mine);
            f.atSource = f.err != 0;
            // Known before anything is written: the target holds no file this large.
            if (f.err == 0 && f.mine.kind == EntryKind::RegularFile && f.mine.size > largest_ &&
                f.misfit == 0)
                f.misfit = kSyncSkipTooLarge;
        }
        bool look =
            e.kind == EntryKind::Directory || (e.kind == EntryKind::RegularFile && f.err == 0 &&
                                               f.mine.kind == EntryKind::RegularFile);
        if (!look || !dst || f.err != 0 || f.misfit != 0) return;
        // A link in the target is never followed: it may lead off the drive.
        f.err = dst->statChild(e.name, false, f.there);
        if (refusedName(f.err)) {
            // A name the driver cannot even look up (exFAT and NTFS: EILSEQ).
            f.err = 0;
            f.there = EntryStat{};
            f.misfit = kSyncSkipNameNotAllowed;
        }
        if (f.err == 0 && f.there.kind == EntryKind::Symlink) {
            f.misfit = kSyncSkipTargetLink;
        } else if (f.err == 0 && f.there.kind != EntryKind::Missing &&
                   (e.kind == EntryKind::Directory) != (f.there.kind == EntryKind::Directory)) {
            // A folder cannot take a file's place, nor a file a folder's: the
            // entry is passed over, and the target's left as it is.
            f.misfit = kSyncSkipKindClash;
        }
    }

    // What the target does with names that it cannot hold: an errno of a
    // look-up or of making the entry.
    static bool refusedName(int err) {
        return err == EILSEQ || err == ENAMETOOLONG || err == EINVAL;
    }

    // Marks the entries whose names the target cannot take: those its rules
    // refuse, and on a target that ignores case every name but one of those
    // that differ only in case. The one kept is the first in byte order, so
    // every run keeps the same one.
    void markMisfits(const std::vector<platform::FolderEntry>& entries,
                     std::vector<EntryFacts>& facts) const {
        std::vector<std::pair<std::string, size_t>> keys;
        for (size_t i = 0; i < entries.size(); ++i) {
            const platform::FolderEntry& e = entries[i];
            if (e.kind != EntryKind::Directory && e.kind != EntryKind::RegularFile) continue;
            if (!platform::nameFits(names_, e.name)) {
                facts[i].misfit = kSyncSkipNameNotAllowed;
            } else if (names_ == platform::NameRules::Windows) {
                keys.emplace_back(platform::nameKey(names_, e.name), i);
            }
        }
        if (keys.size() < 2) return;
        std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first
                                      : entries[a.second].name < entries[b.second].name;
        });
        for (size_t k = 1; k < keys.size(); ++k) {
            if (keys[k].first == keys[k - 1].first)
                facts[keys[k].second].misfit = kSyncSkipCaseTwin;
        }
    }

    // What the count pass read of a source folder, for the copy pass after
    // it: the listing of a settled, watched folder.
    void keep(const std::filesystem::path& here, const FolderNote& note,
              const std::vector<platform::FolderEntry>& entries) {
        if (!note.sourceStamped || note.watch < 0 ||
            !CountMemory::settled(note.source, passStartNs_))
            return;
        {
            std::lock_guard<std::mutex> lock(keptMutex_);
            if (keptEntries_ + entries.size() > keepRoom_) return;
            keptEntries_ += entries.size();
        }
        SeenFolder seen;
        seen.sourceKept = true;
        seen.source = note.source;
        seen.watch = note.watch;
        seen.entries.reserve(entries.size());
        for (const platform::FolderEntry& e : entries)
            seen.entries.push_back({e.name, e.kind, e.inode});
        std::lock_guard<std::mutex> lock(keptMutex_);
        kept_[here.native()] = std::move(seen);
    }

    // The count pass adds up what is missing or older in the target, which
    // needs no order: every thread of the pool (and the caller's) takes a
    // folder, reads it and counts it, and leaves its subfolders to be taken.
    // A subfolder waits beside its parent's open folders, last in first out,
    // so few are held open. Anything but success is left to the walk, which
    // counts again and fails where it meets the failure first; a stop ends
    // the count where it stands, as the walk's would.
    struct CountTask {
        FolderPtr parent;        // the source folder it is in; null for the top
        FolderPtr parentTarget;  // the target folder there; null when there is none
        std::string name;
        bool fresh = false;  // missing in the target
        std::filesystem::path here;
    };

    bool countInParallel(const FolderPtr& src, const FolderPtr& dst,
                         const std::filesystem::path& source) {
        counting_.tasks.push_back({src, dst, {}, false, source});
        Workers& pool = workers();
        const size_t helpers = pool.size();
        pool.submit(std::vector<std::function<void()>>(helpers, [this] { countTasks(); }));
        countTasks();
        {
            std::unique_lock<std::mutex> lock(counting_.mutex);
            counting_.idle.wait(lock, [&] { return counting_.ended == helpers + 1; });
        }
        if (!counting_.failed) {
            *totalItems_ += counting_.items.load();
            *totalBytes_ += counting_.bytes.load();
            return true;
        }
        std::lock_guard<std::mutex> lock(keptMutex_);
        kept_.clear();
        keptEntries_ = 0;
        return false;
    }

    void countTasks() {
        std::unique_lock<std::mutex> lock(counting_.mutex);
        for (;;) {
            counting_.idle.wait(lock, [this] {
                return !counting_.tasks.empty() || counting_.busy == 0 || counting_.failed;
            });
            if (counting_.tasks.empty() || counting_.failed || state_.stop.load()) break;
            CountTask task = std::move(counting_.tasks.back());
            counting_.tasks.pop_back();
            ++counting_.busy;
            lock.unlock();
            std::vector<CountTask> below;
            bool ok = false;
            try {
                ok = countFolder(task, below);
            } catch (...) {
            }
            task = CountTask{};  // its folders close before it counts as done
            lock.lock();
            --counting_.busy;
            if (!ok) counting_.failed = true;
            const bool wake = !below.empty() || counting_.busy == 0 || !ok;
            for (auto& t : below) counting_.tasks.push_back(std::move(t));
            if (wake) counting_.idle.notify_all();
        }
        ++counting_.ended;
        counting_.tasks.clear();
        counting_.idle.notify_all();
    }

    // Counts one folder as the walk would; false on anything the walk would
    // fail on.
    bool countFolder(const CountTask& task, std::vector<CountTask>& below) {
        FolderPtr src = task.parent;
        FolderPtr dst = task.parentTarget;
        if (!task.name.empty()) {
            src = std::make_shared<Folder>();
            int err = task.parent->openChild(task.name, false, *src);
            if (err == ENOENT || err == ELOOP || err == ENOTDIR)
                return true;                       // gone since the listing
            if (err != 0) return unreadable(err);  // one that cannot be read is not counted
            dst = nullptr;
            if (task.parentTarget && !task.fresh) {
                dst = std::make_shared<Folder>();
                // Not through a link; the copy pass reports what this cannot open.
                err = task.parentTarget->openChild(task.name, false, *dst);
                if (err != 0) dst = nullptr;
            }
        }
        FolderNote note;
        std::vector<platform::FolderEntry> entries;
        // A folder that cannot be entered is passed over whole, as the walk does.
        if (int err = listSource(*src, task.here, entries, note))
            return !task.name.empty() && unreadable(err);
        if (task.fresh) counting_.items += 1;
        std::vector<EntryFacts> facts(entries.size());
        markMisfits(entries, facts);
        for (size_t i = 0; i < entries.size(); ++i) {
            if (state_.stop.load()) return true;
            gather(*src, dst.get(), entries[i], facts[i]);
        }
        keep(task.here, note, entries);
        int items = 0;
        uint64_t bytes = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            const EntryFacts& f = facts[i];
            if (f.misfit != 0) continue;  // passed over by the copy pass
            if (entries[i].kind == EntryKind::Directory) {
                if (f.err != 0) return false;
                below.push_back({src, dst, entries[i].name, f.there.kind == EntryKind::Missing,
                                 task.here / entries[i].name});
            } else if (entries[i].kind == EntryKind::RegularFile) {
                if (f.err != 0 && f.atSource && unreadable(f.err)) continue;
                if (f.err != 0) return false;
                if (!needsCopy(f) || !readable(*src, entries[i].name)) continue;
                ++items;
                bytes += f.mine.size;
            }
        }
        counting_.items += items;
        counting_.bytes += bytes;
        // Its first subfolder is taken first, as the walk would.
        std::reverse(below.begin(), below.end());
        return true;
    }

    void queueReads(std::vector<std::shared_ptr<LookAhead>> reads) {
        std::vector<std::function<void()>> tasks;
        for (auto& a : reads) tasks.push_back([this, a] { readAhead(*a); });
        if (!tasks.empty()) workers().submit(std::move(tasks));
    }

    // Reads a look-ahead, on whichever thread takes it first: the subfolder,
    // as the walk would on entering it. A link on the target's side is left
    // to the walk, which passes it over.
    void readAhead(LookAhead& a) {
        int expected = LookAhead::Queued;
        if (!a.state.compare_exchange_strong(expected, LookAhead::Running)) return;
        try {
            read(a, *a.parent, a.parentTarget.get(), a.name);
        } catch (...) {
            a.listed = false;  // the walk reads the folder itself
        }
        a.parent.reset();
        a.parentTarget.reset();
        a.state = LookAhead::Done;
        // Only the walk waits for a read, and only for the one it needs next.
        if (a.awaited.load()) {
            { std::lock_guard<std::mutex> lock(aheadMutex_); }
            aheadDone_.notify_all();
        }
    }

    void read(LookAhead& a, const Folder& src, const Folder* dst, const std::string& name) {
        auto child = std::make_shared<Folder>();
        if (src.openChild(name, false, *child) != 0 ||
            listSource(*child, a.here, a.entries, a.note) != 0)
            return;
        FolderPtr target;
        if (a.withTarget) {
            target = std::make_shared<Folder>();
            if (dst->openChild(name, false, *target) != 0) return;
            // No copy into this folder starts before the walk has taken this read.
            if (!countOnly_) a.targetListed = target->list(a.inTarget) == 0;
        }
        if (a.entries.size() < kLookAheadFactsBelow) {
            a.facts.resize(a.entries.size());
            markMisfits(a.entries, a.facts);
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
        std::vector<std::shared_ptr<LookAhead>> reads;
        // Half the look-aheads at most: the rest are for the folders the walk is in.
        for (size_t j = 0; j < a.entries.size() && held_.load() < kAheadsHeld / 2; ++j) {
            if (a.entries[j].kind != EntryKind::Directory || a.facts[j].err != 0 ||
                a.facts[j].misfit != 0)
                continue;
            if (a.children.empty()) a.children.resize(a.entries.size());
            const bool withTarget = a.withTarget && a.facts[j].there.kind != EntryKind::Missing;
            auto c = std::make_shared<LookAhead>(held_, a.folder, withTarget ? a.target : nullptr,
                                                 a.entries[j].name, a.here / a.entries[j].name);
            c->withTarget = withTarget;
            reads.push_back(c);
            a.children[j] = std::move(c);
        }
        queueReads(std::move(reads));
    }

    // The look-ahead of the subfolder name when it was read the way the walk
    // reads it, else null. One that no thread has started yet is read here.
    std::shared_ptr<LookAhead> take(std::shared_ptr<LookAhead> ahead, bool withTarget) {
        if (!ahead) return nullptr;
        if (ahead->withTarget != withTarget) {
            ahead->cancel();
        } else {
            readAhead(*ahead);
        }
        auto settled = [&] {
            int s = ahead->state.load();
            return s == LookAhead::Done || s == LookAhead::Cancelled;
        };
        if (!settled()) {
            ahead->awaited = true;
            std::unique_lock<std::mutex> lock(aheadMutex_);
            aheadDone_.wait(lock, settled);
        }
        if (ahead->state.load() != LookAhead::Done || !ahead->listed) return nullptr;
        return ahead;
    }

    // dstEmpty: the target folder was made by this pass, so nothing there to compare.
    // ahead: this folder read ahead, as take() gave it.
    // here: the folder's path in the source tree, for what the pass passes over.
    // listed: its listing, when the caller read it (ahead is null then).
    Status walk(const FolderPtr& srcPtr, const FolderPtr& dst, bool dstEmpty,
                std::shared_ptr<LookAhead> ahead, const std::filesystem::path& here,
                Listing* listed = nullptr) {
        const Folder& src = *srcPtr;
        const Folder* there = dst && !dstEmpty ? dst.get() : nullptr;
        std::vector<platform::FolderEntry> entries;
        std::vector<EntryFacts> facts;
        FolderNote note;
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
            note = ahead->note;
            aheads = std::move(ahead->children);
            ahead->children.clear();  // the walk's now: not to be cancelled with ahead
            if (ahead->targetListed) inTarget = &ahead->inTarget;
        } else if (listed) {
            entries = std::move(listed->entries);
            note = listed->note;
        } else if (int err = listSource(src, here, entries, note)) {
            return check(err, false);
        }
        aheads.resize(entries.size());

        if (!gathered) {
            facts.assign(entries.size(), EntryFacts{});
            markMisfits(entries, facts);
            auto one = [&](size_t i) { gather(src, there, entries[i], facts[i]); };
            if (entries.size() >= kParallelFrom) {
                workers().forEach(entries.size(), one);
            } else {
                for (size_t i = 0; i < entries.size(); ++i) one(i);
            }
        }
        if (countOnly_) keep(here, note, entries);

        // Before this folder's own copies start, so none of them is taken for one.
        if (!countOnly_ && there && !state_.stop.load()) removeLeftovers(entries, *dst, inTarget);
        ahead.reset();  // reached: no longer held (the caller keeps its folders)

        // Copies start ahead; a stop or a failure cancels those not yet handed on.
        std::vector<CopyJob*> jobs(entries.size());
        std::shared_ptr<FolderCopies> copies;
        if (!countOnly_) {
            for (size_t i = 0; i < entries.size(); ++i) {
                if (entries[i].kind == EntryKind::RegularFile && facts[i].misfit == 0 &&
                    needsCopy(facts[i])) {
                    if (!copies) copies = std::make_shared<FolderCopies>(srcPtr, dst, times_, here);
                    jobs[i] = &copies->jobs.emplace_back(entries[i].name, facts[i].mine);
                }
            }
            if (copies) {
                if (state_.startNs.load() == SyncState::kNotTaken) state_.startNs = state_.now();
                inFlight_.push_back(copies);
                startCopies(copies);
            }
        }

        size_t aheadNext = 0;  // next entry to consider for reading ahead
        size_t aheadOut = 0;   // of those, read ahead and not yet reached
        auto readAhead = [&] {
            std::vector<std::shared_ptr<LookAhead>> reads;
            // Each read ahead holds its folders open until the walk gets there.
            for (;
                 aheadNext < entries.size() && aheadOut < kLookAhead && held_.load() < kAheadsHeld;
                 ++aheadNext) {
                size_t j = aheadNext;
                if (entries[j].kind != EntryKind::Directory || facts[j].err != 0 ||
                    facts[j].misfit != 0)
                    continue;
                ++aheadOut;
                if (aheads[j]) continue;  // read ahead from the folder above
                const bool withTarget = there && facts[j].there.kind != EntryKind::Missing;
                aheads[j] = std::make_shared<LookAhead>(held_, srcPtr, withTarget ? dst : nullptr,
                                                        entries[j].name, here / entries[j].name);
                aheads[j]->withTarget = withTarget;
                reads.push_back(aheads[j]);
            }
            queueReads(std::move(reads));
        };
        if (lookAhead_) readAhead();

        for (size_t i = 0; i < entries.size(); ++i) {
            if (state_.stop.load()) return Status::success();
            // Links are passed over: a linked folder could lead outside the tree or
            // back into it, and a linked file's content belongs to another tree.
            Status s;
            if (entries[i].kind == EntryKind::Directory) {
                if (lookAhead_) {
                    if (aheads[i] && i < aheadNext) --aheadOut;
                    aheadNext = std::max(aheadNext, i + 1);
                    readAhead();
                }
                s = folder(src, dst, entries[i].name, facts[i], std::move(aheads[i]), here);
            } else if (entries[i].kind == EntryKind::RegularFile) {
                s = file(src, entries[i].name, facts[i], copies.get(), jobs[i], here);
            } else if (entries[i].kind == EntryKind::Other && !countOnly_) {
                // A FIFO, socket or device holds no data to back up.
                s = passOver(here / entries[i].name, kSyncSkipSpecialFile, 0);
            }
            if (s && !pending_.empty()) s = settle(window_);
            if (!s) return s;
        }
        return Status::success();
    }

    // Temporary copies of an earlier run that was killed; a folder that cannot
    // be listed or cleared now is left to the next run. The target's folders
    // whose source folder is gone are cleared too, all the way down: no walk
    // enters them any more. Runs before the walk enters this folder's
    // subfolders, so no copy of this pass is under way there.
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
        for (const std::string& name : foldersWithoutSource(entries, *inTarget))
            removeAllLeftovers(dst, name);
    }

    // Every temporary copy in the folder name of parent and below; links are
    // not followed.
    static void removeAllLeftovers(const Folder& parent, const std::string& name) {
        struct Level {
            Folder folder;
            std::vector<std::string> below;
        };
        std::vector<Level> levels(1);
        if (parent.openChild(name, false, levels.back().folder) != 0) return;
        for (bool entered = true; !levels.empty();) {
            Level& level = levels.back();
            if (entered) {
                std::vector<platform::FolderEntry> here;
                if (level.folder.list(here) == 0) {
                    for (const std::string& temp : leftoverTemporaries({}, here))
                        level.folder.removeChild(temp);
                    for (const auto& e : here)
                        if (e.kind == EntryKind::Directory) level.below.push_back(e.name);
                }
            }
            if (level.below.empty()) {
                levels.pop_back();
                entered = false;
                continue;
            }
            Level next;
            const std::string child = std::move(level.below.back());
            level.below.pop_back();
            entered = level.folder.openChild(child, false, next.folder) == 0;
            if (entered) levels.push_back(std::move(next));
        }
    }

    // A copy whose size or last-write time is not the one the target would
    // keep for its source is out of date, whether older or newer: a file
    // restored from elsewhere, or a clock set wrong, changes the time either
    // way. What the target keeps is measured, not assumed.
    bool needsCopy(const EntryFacts& f) const {
        return f.err == 0 && f.mine.kind == EntryKind::RegularFile &&
               (f.there.kind == EntryKind::Missing || f.there.size != f.mine.size ||
                f.there.mtimeNs != times_.kept(f.mine.mtimeNs));
    }

    // Whether the count should take the file: one that cannot be opened for
    // reading is passed over by the copy, so it is not work to do.
    static bool readable(const Folder& src, const std::string& name) {
        return src.readableChild(name) == 0;
    }

    void startCopies(const std::shared_ptr<FolderCopies>& copies) {
        Workers& pool = workers();
        uint64_t bytes = 0;
        for (const CopyJob& job : copies->jobs) bytes += job.mine.size;
        const size_t most = std::min<size_t>(copies->jobs.size(), pool.size());
        const size_t runners = std::clamp<size_t>(bytes / kBytesPerRunner, 1, most);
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
        if (facts.misfit != 0) {
            if (ahead) ahead->cancel();
            return countOnly_ ? Status::success()
                              : passOver(here / name, static_cast<SyncSkipReason>(facts.misfit), 0);
        }
        if (facts.err != 0) return check(facts.err, false);
        bool fresh = facts.there.kind == EntryKind::Missing;
        ahead = take(std::move(ahead), dst && !fresh);
        FolderPtr child = ahead ? ahead->folder : nullptr;
        Listing listing;
        if (!child) {
            child = std::make_shared<Folder>();
            int err = src.openChild(name, false, *child);
            if (err == ENOENT || err == ELOOP || err == ENOTDIR)
                return Status::success();  // gone since the listing
            // A folder that opens but cannot be entered (read but no search
            // permission) lists nothing either. Neither counted nor made:
            // nothing of it can be copied.
            if (err == 0) err = listSource(*child, here / name, listing.entries, listing.note);
            if (err != 0 && unreadable(err)) {
                return countOnly_ ? Status::success()
                                  : passOver(here / name, kSyncSkipUnreadable, err);
            }
            if (err != 0) return check(err, false);
        }
        bool made = false;
        if (fresh) {
            if (countOnly_) {
                ++*totalItems_;
            } else {
                int err = dst->makeChild(name);
                if (refusedName(err)) return passOver(here / name, kSyncSkipNameNotAllowed, 0);
                // Made meanwhile, maybe as a link: opening it tells.
                if (err != 0 && err != EEXIST) return check(err, false);
                made = err == 0;
                if (made) {
                    if (Status s = handOn(Pending{Pending::Made}); !s) return s;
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
                EntryStat there;
                const bool link =
                    dst->statChild(name, false, there) == 0 && there.kind == EntryKind::Symlink;
                return passOver(here / name, link ? kSyncSkipTargetLink : kSyncSkipKindClash, 0);
            } else if (err != 0) {
                return check(err, false);
            }
        }
        Listing* listed = ahead ? nullptr : &listing;
        return walk(child, childTarget, made, std::move(ahead), here / name, listed);
    }

    Status file(const Folder& src, const std::string& name, const EntryFacts& facts,
                FolderCopies* copies, CopyJob* job, const std::filesystem::path& here) {
        if (facts.err != 0 && facts.atSource && unreadable(facts.err)) {
            return countOnly_ ? Status::success()
                              : passOver(here / name, kSyncSkipUnreadable, facts.err);
        }
        if (facts.err != 0) return check(facts.err, true);
        if (facts.mine.kind != EntryKind::RegularFile)
            return Status::success();  // gone or replaced since the listing
        // Known before the copy: a name the target refuses costs no attempt.
        if (facts.misfit != 0) {
            return countOnly_ ? Status::success()
                              : passOver(here / name, static_cast<SyncSkipReason>(facts.misfit), 0);
        }
        if (!needsCopy(facts))
            return countOnly_ ? Status::success() : handOn(Pending{Pending::Report, 1});
        if (countOnly_) {
            if (!readable(src, name)) return Status::success();
            ++*totalItems_;
            *totalBytes_ += facts.mine.size;
            return Status::success();
        }
        Pending copy{Pending::Copy};
        copy.copies = copies;
        copy.job = job;
        pending_.push_back(std::move(copy));
        return Status::success();
    }

    // What the walk passed is handed on at once when nothing before it waits.
    Status handOn(Pending p) {
        if (pending_.empty()) return handle(p);
        pending_.push_back(std::move(p));
        return Status::success();
    }

    Status passOver(std::filesystem::path path, SyncSkipReason reason, int err) {
        Pending p{Pending::Skip};
        p.path = std::move(path);
        p.reason = reason;
        p.err = err;
        return handOn(std::move(p));
    }

    // Hands on, in order, what the walk passed and is finished; waits for
    // copies while more than `folders` folders have some not yet handed on.
    Status settle(size_t folders) {
        while (!pending_.empty()) {
            if (state_.stop.load()) break;
            Pending& p = pending_.front();
            if (p.kind == Pending::Copy && p.job->state.load() != CopyJob::Done) {
                if (inFlight_.size() <= folders) break;
                waitFor(*p.copies, *p.job);
            }
            Pending next = std::move(p);
            pending_.pop_front();
            if (Status s = handle(next); !s) return s;
        }
        return Status::success();
    }

    // Runs job here unless a runner has taken it; the walk does not copy
    // beside the runner, into the same folder.
    void waitFor(FolderCopies& copies, CopyJob& job) {
        if (copies.run(job)) return;
        workers().waitUntil([&] { return job.state.load() == CopyJob::Done; });
    }

    Status handle(Pending& p) {
        switch (p.kind) {
            case Pending::Report:
                report(p.times);
                break;
            case Pending::Made:
                ++state_.itemsDone;
                report(2);
                break;
            case Pending::Skip:
                if (state_.skipped.size() < kSyncSkippedListed)
                    state_.skipped.push_back({std::move(p.path), p.reason, p.err});
                ++state_.skippedCount;
                report(1);
                break;
            case Pending::Copy:
                return handleCopy(*p.copies, *p.job);
        }
        return Status::success();
    }

    Status handleCopy(FolderCopies& copies, CopyJob& job) {
        // The last of a folder's copies takes it out of flight, however it ends.
        struct Handed {
            ~Handed() {
                if (++copies.handed < copies.jobs.size()) return;
                auto& all = walk.inFlight_;
                for (auto it = all.begin(); it != all.end(); ++it) {
                    if (it->get() == &copies) {
                        all.erase(it);
                        break;
                    }
                }
            }
            Walk& walk;
            FolderCopies& copies;
        } handed{*this, copies};
        if (job.err != 0 && job.failedAt == platform::CopySide::Source) {
            if (job.err == ENOENT || job.err == ELOOP) {
                report(1);  // gone, or replaced by a link, since the listing
                return Status::success();
            }
            if (unreadable(job.err)) {
                Pending skip{Pending::Skip};
                skip.path = copies.here / job.name;
                skip.err = job.err;
                return handle(skip);
            }
        }
        // EINVAL is left out here: a copy's writes and times can fail with it too.
        // A file larger than the target takes is refused alone (its copy is
        // removed); the target still takes the rest.
        if (job.err != 0 && job.failedAt == platform::CopySide::Target &&
            (job.err == EILSEQ || job.err == ENAMETOOLONG || job.err == EFBIG)) {
            Pending skip{Pending::Skip};
            skip.path = copies.here / job.name;
            skip.reason = job.err == EFBIG ? kSyncSkipTooLarge : kSyncSkipNameNotAllowed;
            return handle(skip);
        }
        if (job.err != 0) return failure(job.err, true);
        std::string temp = std::move(job.temp);
        job.temp.clear();  // handed on: no longer the folder's to remove
        if (int err =
                commits_.add(copies.dst, std::move(temp), job.name,
                             copies.times.kept(job.mine.mtimeNs), copies.times.renameKeepsTime))
            return failure(err, true);
        int64_t now = state_.now();
        uint64_t bytes = state_.bytesDone += job.mine.size;
        int left = remainingSecondsFor(*totalBytes_, bytes, now - state_.startNs.load());
        if (left >= 0) state_.remainingSeconds = left;
        ++state_.itemsDone;
        report(2);
        return Status::success();
    }

    // Drops what was not handed on: copies not started are cancelled, and
    // those finished are removed.
    void discard() {
        pending_.clear();
        for (auto& copies : inFlight_) abandon(*copies);
        inFlight_.clear();
    }

    // A source entry that cannot be read is passed over; running out of
    // memory or descriptors is this process's trouble and ends the pass.
    static bool unreadable(int err) {
        return err != ENOMEM && err != EMFILE && err != ENFILE && err != platform::kMediumGone;
    }

    void report(int times) {
        if (!progress_) return;
        int items = *totalItems_;
        int done = state_.itemsDone.load();
        int left = state_.remainingSeconds.load();
        for (int i = 0; i < times; ++i) progress_(items, done, left, itemId_);
    }

    // A failure the walk meets (an errno value) ends the pass after what it
    // passed before has been handed on, as if it had waited for each copy on
    // its way; a failure among those comes first.
    Status check(int err, bool aboutFile) {
        if (err == 0) return Status::success();
        if (Status s = settle(0); !s) return s;
        return failure(err, aboutFile);
    }

    // An errno value as the walk's failure: the Windows code the exports answer.
    static Status failure(int err, bool aboutFile) {
        return Status::failure(windowsErrorFor(err, aboutFile));
    }

    SyncState& state_;
    const int itemId_;
    const bool countOnly_;
    int* const totalItems_;
    uint64_t* const totalBytes_;
    const SyncProgressCallback& progress_;
    platform::TimeKeeping times_;                             // the target's
    platform::NameRules names_ = platform::NameRules::Posix;  // the target's
    uint64_t largest_ = UINT64_MAX;                           // file the target holds
    bool lookAhead_ = true;
    size_t window_ = kFoldersInFlight;
    std::deque<Pending> pending_;
    std::deque<std::shared_ptr<FolderCopies>> inFlight_;  // in the walk's order
    SeenFolders seen_;                                    // copy pass: what its count pass saw
    // Notices of changes to the source folders the count pass watched.
    std::shared_ptr<platform::FolderChanges> changes_;
    SeenFolders kept_;  // count pass: what it saw, for the copy pass
    size_t keptEntries_ = 0;
    std::mutex keptMutex_;  // the count pass keeps folders from every thread
    size_t keepRoom_ = 0;
    int64_t passStartNs_ = 0;  // count pass: its start on the real-time clock
    struct {
        std::mutex mutex;
        std::condition_variable idle;
        std::vector<CountTask> tasks;  // folders to be counted, the last taken first
        size_t busy = 0;               // folders being counted
        size_t ended = 0;              // threads that have stopped counting
        bool failed = false;
        std::atomic<int> items{0};
        std::atomic<uint64_t> bytes{0};
    } counting_;
    CommitQueue commits_;
    Workers* pool_ = nullptr;   // once this call has used it; drained at its end
    std::atomic<int> held_{0};  // look-aheads alive
    std::mutex aheadMutex_;     // for the walk's wait for a look-ahead
    std::condition_variable aheadDone_;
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
