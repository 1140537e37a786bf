// What the walk knows of a folder entry before it handles it, and the
// target's rules that decide from it whether the entry is copied, passed
// over or left alone: the count pass and the copy pass decide alike.
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dirsync/mirrorwell.h"
#include "platform/file_names.h"
#include "platform/file_tree.h"
#include "platform/medium.h"

namespace dirsync {

// A folder held open by the steps of a pass that read or write in it.
using FolderPtr = std::shared_ptr<platform::Folder>;

// What a folder entry needs before it is handled, gathered ahead for the whole
// folder (in parallel for large ones).
struct EntryFacts {
    int err = 0;            // errno of a stat that failed
    bool atSource = false;  // the source's stat failed, not the target's
    // Why the target cannot take its name (0: it can); such an entry is
    // never looked up there, as the lookup itself may fail.
    int misfit = 0;
    platform::EntryStat mine;
    platform::EntryStat there;
};

// The target's ways that decide what is copied: the times it keeps, the
// names it holds and the largest file it takes. Without a target (a count
// against one not there yet) every name and size fits.
class TargetRules {
  public:
    TargetRules() = default;
    explicit TargetRules(const platform::Folder& target);

    const platform::TimeKeeping& times() const { return times_; }
    // Whether copies write the holes of sparse files as zeros there.
    bool holesAsZeros() const { return holesAsZeros_; }

    // Marks the entries whose names the target cannot take: those its rules
    // refuse, and on a target that ignores case every name but one of those
    // that differ only in case. The one kept is the first in byte order, so
    // every run keeps the same one.
    void markMisfits(const std::vector<platform::FolderEntry>& entries,
                     std::vector<EntryFacts>& facts) const;

    // The facts of entry e, each side stat'ed now, in either pass: what the
    // count pass saw of a file tells nothing of a write made since, which
    // no notice may have told of (through another hard link, kernel AIO, a
    // mapping, or in the target). dst is null when there is nothing there to
    // compare.
    void gather(const platform::Folder& src, const platform::Folder* dst,
                const platform::FolderEntry& e, EntryFacts& f) const;

    // A copy whose size or last-write time is not the one the target would
    // keep for its source is out of date, whether older or newer: a file
    // restored from elsewhere, or a clock set wrong, changes the time either
    // way. What the target keeps is measured, not assumed.
    bool needsCopy(const EntryFacts& f) const {
        return f.err == 0 && f.mine.kind == platform::EntryKind::RegularFile &&
               (f.there.kind == platform::EntryKind::Missing || f.there.size != f.mine.size ||
                f.there.mtimeNs != times_.kept(f.mine.mtimeNs));
    }

  private:
    platform::TimeKeeping times_;
    platform::NameRules names_ = platform::NameRules::Posix;
    uint64_t largest_ = UINT64_MAX;
    bool holesAsZeros_ = false;
};

// What the target does with names that it cannot hold: an errno of a
// look-up or of making the entry.
inline bool refusedName(int err) {
    return err == EILSEQ || err == ENAMETOOLONG || err == EINVAL;
}

// Whether a failure of the target met on one file or folder is about that
// entry alone: its file system takes no such name, size or argument, or its
// permissions refuse that file or folder. Only the entry is passed over then.
// Anything else (full, read-only, gone, an I/O error, what is not known)
// ends the pass, as the next entry would meet it too.
inline bool aboutOneEntry(int err) {
    switch (err) {
        case EPERM:
        case EACCES:
        case EINVAL:
        case EFBIG:
        case EOVERFLOW:
        case EILSEQ:
        case ENAMETOOLONG:
            return true;
        default:
            return false;
    }
}

// Why an entry the target refused alone (aboutOneEntry) is passed over.
inline SyncSkipReason refusalReason(int err) {
    switch (err) {
        case EFBIG:
        case EOVERFLOW:
            return kSyncSkipTooLarge;
        case EILSEQ:
        case ENAMETOOLONG:
            return kSyncSkipNameNotAllowed;
        default:
            return kSyncSkipRefused;
    }
}

// A source entry that cannot be read is passed over; running out of
// memory or descriptors is this process's trouble and ends the pass.
inline bool unreadable(int err) {
    return err != ENOMEM && err != EMFILE && err != ENFILE && err != platform::kMediumGone;
}

// Whether the count should take the file: one that cannot be opened for
// reading is passed over by the copy, so it is not work to do.
inline bool readable(const platform::Folder& src, const std::string& name) {
    return src.readableChild(name) == 0;
}

}  // namespace dirsync
