#include "tree_sync.h"

#include <cerrno>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_tree.h"

namespace dirsync {
namespace {

using platform::EntryKind;
using platform::EntryStat;
using platform::Folder;
using FolderPtr = std::shared_ptr<Folder>;

constexpr int kInternalError = 1359;

int codeOfCurrentException();

// Finished copies wait under their temporary names until their data is on the
// device; only then are they renamed into place. A crash or an unplugged drive
// therefore leaves either the old target or a complete copy with the source's
// time, never a short file that a later run would take as current. One flush
// covers a batch, so the cost is one device flush per batch, not per file.
class CommitQueue {
public:
    ~CommitQueue() { discard(); }

    int add(const FolderPtr& folder, std::string temp, std::string name, uint64_t bytes) {
        pending_.push_back({folder, std::move(temp), std::move(name)});
        pendingBytes_ += bytes;
        if (folder.get() != lastFolder_) {
            lastFolder_ = folder.get();
            ++folders_;
        }
        if (pending_.size() >= kMaxFiles || pendingBytes_ >= kMaxBytes || folders_ >= kMaxFolders)
            return commit();
        return 0;
    }

    // Returns the first error; every copy that could be placed is placed.
    int commit() {
        if (pending_.empty()) return 0;
        int result = 0;
        std::set<int64_t> flushed;
        for (const Pending& p : pending_) {
            if (flushed.insert(p.folder->device()).second) {
                int err = p.folder->flushFileSystem();
                if (err != 0) {
                    result = err;
                    break;
                }
            }
        }
        if (result != 0) {
            discard();
            return result;
        }
        for (const Pending& p : pending_) {
            int err = p.folder->renameChild(p.temp, p.name);
            if (err != 0) {
                p.folder->removeChild(p.temp);
                if (result == 0) result = err;
            }
        }
        clear();
        return result;
    }

    void discard() {
        for (const Pending& p : pending_) p.folder->removeChild(p.temp);
        clear();
    }

private:
    static constexpr size_t kMaxFiles = 512;
    static constexpr uint64_t kMaxBytes = uint64_t{64} << 20;
    static constexpr int kMaxFolders = 64;  // each holds a descriptor until the commit

    struct Pending {
        FolderPtr folder;
        std::string temp;
        std::string name;
    };

    void clear() {
        pending_.clear();
        pendingBytes_ = 0;
        lastFolder_ = nullptr;
        folders_ = 0;
    }

    std::vector<Pending> pending_;
    uint64_t pendingBytes_ = 0;
    const Folder* lastFolder_ = nullptr;
    int folders_ = 0;
};

// A failure carries the Windows code; stopping is not a failure.
struct Failure {
    int code;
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
        int err = commits_.commit();
        if (result == 0 && err != 0) result = windowsErrorFor(err, true);
        return result;
    }

private:
    // dstEmpty: the target folder was made by this pass, so nothing there to compare.
    void walk(const Folder& src, const FolderPtr& dst, bool dstEmpty) {
        std::vector<platform::FolderEntry> entries;
        if (int err = src.list(entries)) throw Failure{windowsErrorFor(err, false)};
        for (const platform::FolderEntry& entry : entries) {
            if (state_.stop.load()) return;
            // Links are passed over: a linked folder could lead outside the tree or
            // back into it, and a linked file's content belongs to another tree.
            if (entry.kind == EntryKind::Directory) {
                folder(src, dst, dstEmpty, entry.name);
            } else if (entry.kind == EntryKind::RegularFile) {
                file(src, dst, dstEmpty, entry.name);
            }
        }
    }

    void folder(const Folder& src, const FolderPtr& dst, bool dstEmpty, const std::string& name) {
        EntryStat there;
        if (dst && !dstEmpty) check(dst->statChild(name, true, there), false);
        bool fresh = there.kind == EntryKind::Missing;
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

    void file(const Folder& src, const FolderPtr& dst, bool dstEmpty, const std::string& name) {
        EntryStat mine;
        check(src.statChild(name, false, mine), true);
        if (mine.kind != EntryKind::RegularFile) return;  // gone or replaced since the listing
        EntryStat there;
        if (dst && !dstEmpty) check(dst->statChild(name, true, there), true);
        if (there.kind != EntryKind::Missing && there.mtimeNs >= mine.mtimeNs) {
            if (!countOnly_) report(1);
            return;
        }
        if (countOnly_) {
            ++*totalItems_;
            *totalBytes_ += mine.size;
            return;
        }
        if (state_.startNs.load() == SyncState::kNotTaken) state_.startNs = state_.now();
        std::string temp;
        uint64_t copied = 0;
        check(platform::copyToTemporary(src, name, mine, *dst, name, timeStep_, temp, copied), true);
        check(commits_.add(dst, std::move(temp), name, copied), true);
        int64_t now = state_.now();
        uint64_t done = state_.bytesDone += mine.size;
        int left = remainingSecondsFor(*totalBytes_, done, now - state_.startNs.load());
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
