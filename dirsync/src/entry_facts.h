// What the walk knows of a folder entry before it handles it, and the
// target's rules that decide from it whether the entry is copied, passed
// over or left alone: the count pass and the copy pass decide alike.
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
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
// names it holds and the largest file it takes (measured: ext2's depends on
// its blocks). Without a target (a count against one not there yet) every
// name and size fits.
class TargetRules {
  public:
    TargetRules() = default;
    explicit TargetRules(const platform::Folder& target);

    const platform::TimeKeeping& times() const { return times_; }
    // Whether copies write the holes of sparse files as zeros there.
    bool holesAsZeros() const { return holesAsZeros_; }

    // Marks the entries whose names the target cannot take: those its rules
    // refuse or that are longer than it holds (known before anything is
    // looked up or made: in a folder new to the target nothing is looked
    // up), and on a target that ignores case every name but one of those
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
    // The largest file the target holds: what its type tells, else what is
    // measured on it, once, when a file larger than every file system
    // holds is first met (few passes meet one).
    uint64_t largest() const;

    platform::NameRules names_ = platform::NameRules::Posix;
    uint64_t longestName_ = 0;  // 0: not known
    uint64_t largestOfType_ = UINT64_MAX;
    struct Measured {
        std::once_flag once;
        uint64_t bytes = UINT64_MAX;
    };
    std::shared_ptr<Measured> measured_;  // with a target, shared by copies of the rules
    const platform::Folder* target_ = nullptr;
    bool holesAsZeros_ = false;
};

// What the target does with names that it cannot hold: an errno of a
// look-up or of making the entry.
inline bool refusedName(int err) {
    return err == EILSEQ || err == ENAMETOOLONG || err == EINVAL;
}

// What a failure met at one entry means for the pass.
struct Verdict {
    enum What {
        Gone,      // the source entry is gone since the listing (or is a link now)
        PassOver,  // about this entry alone: it is passed over, named with reason
        End,       // about the whole source or target, or this process: the pass ends here
    };
    What what;
    SyncSkipReason reason = kSyncSkipUnreadable;
};

// The one rule for a failure (errno err) at any step of an entry's handling
// (its stat, opening and reading it, making, writing and flushing its
// temporary, setting its times, renaming it into place, making a folder),
// by the side it came from (None: neither file's, as running out of memory).
// On the source: what cannot be read, or can no longer be (a bad sector:
// EIO while the source's medium is still there), is passed over, as rsync
// does; a source gone (its medium pulled, its FUSE driver ended) or this
// process out of memory or descriptors ends the pass. On the target: what
// its file system refuses for this entry alone (a permission, an argument,
// a name or a size it does not take) is passed over; anything else (full,
// over quota, read-only, gone, an I/O error, what is not known) ends the
// pass, as the next entry would meet it too. source (the folder read from,
// on the source's side) is asked whether its medium is still there only on
// an I/O error.
Verdict judge(int err, platform::CopySide side, const platform::Folder* source);

// Whether a failure of the target is one of want of room, which copies
// still to be placed over older ones may make.
inline bool noRoom(int err) {
    return err == ENOSPC || err == EDQUOT;
}

// Whether the count should take the file: one that cannot be opened for
// reading is passed over by the copy, so it is not work to do.
inline bool readable(const platform::Folder& src, const std::string& name) {
    return src.readableChild(name) == 0;
}

}  // namespace dirsync
