// The directory synchronisation library's exports: a one-way incremental
// copy of a folder tree, in a count pass and a copy pass, stoppable from any
// thread, and what its last copy pass passed over.
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

// (total items, items done, remaining seconds, item id)
using SyncProgressCallback = std::function<void(int, int, int, int)>;

// Why a copy pass passed over an entry of the source and went on with the rest.
enum SyncSkipReason : int {
    kSyncSkipNameNotAllowed = 1,  // the target's file system cannot hold its name
    kSyncSkipUnreadable = 2,      // the file or folder cannot be read
    kSyncSkipSpecialFile = 3,     // a FIFO, socket or device: no data to copy
    // The target's file system ignores case, and another name that differs
    // only in case (the first in byte order) is backed up under it.
    kSyncSkipCaseTwin = 4,
    // The target holds a folder where the source has a file, or something
    // else where the source has a folder; the target's entry is left as it is.
    kSyncSkipKindClash = 5,
    // The target holds a symbolic link under its name: never followed, left as it is.
    kSyncSkipTargetLink = 6,
    // Larger than the target's file system holds a file; no data was written.
    kSyncSkipTooLarge = 7,
    // The target refused this file or folder alone (a permission, an argument
    // its file system does not take); nothing of it was kept.
    kSyncSkipRefused = 8,
    // Not a passing over: the pass ended here, on a failure about more than
    // this entry (the target full, read-only, gone or failing; the source
    // gone; the system out of memory or descriptors). Neither it nor what
    // comes after it in the walk was backed up; what was copied before stays.
    kSyncEndedHere = 9,
};

// What a failure (errno) of the target's file system at one file or folder
// means: the reason that entry alone is passed over for, when its file system
// refuses that entry (a permission, an argument, a name or a size it does not
// take), else kSyncEndedHere: full, over quota, read-only, gone or failing,
// the next entry would meet it too. One rule for the pass's every step and
// for the folders its callers make in the target.
inline SyncSkipReason syncTargetFailure(int err) {
    switch (err) {
        case EPERM:
        case EACCES:
        case EINVAL:
            return kSyncSkipRefused;
        case EFBIG:
        case EOVERFLOW:
            return kSyncSkipTooLarge;
        case EILSEQ:
        case ENAMETOOLONG:
            return kSyncSkipNameNotAllowed;
        default:
            return kSyncEndedHere;
    }
}

struct SyncSkippedEntry {
    std::filesystem::path path;  // in the source tree
    SyncSkipReason reason;
    // errno of a failed read, of a refusal, or of what ended the pass; 0 for
    // the other reasons
    int error;
};

// What a copy pass answers when it went through but passed over entries
// (Windows' ERROR_PARTIAL_COPY).
inline constexpr int kSyncPartialCopy = 299;
// A copy pass keeps at most this many passed-over entries, the first it met,
// and after them the entry where it ended, if it failed.
inline constexpr size_t kSyncSkippedListed = 100;

// Path and function objects cross the boundary, so both sides must be built
// against the same standard library.
extern "C" {

// Stores the low byte of status as the stop flag and returns it: 0 before a
// run, 1 to make a running pass end at its next directory entry.
char set_backupfile_status(int status);

// source and target are opened as given (a link there is the caller's
// choice); below them no link is followed.
// Count pass (countOnly): adds the files and folders of source that are missing
// or older in target to *totalItems, and the files' sizes to *totalBytes.
// Copy pass: copies them, creating folders, and reports progress. A file or
// folder whose name the target's file system cannot hold (or is longer than
// it holds), one that cannot be read (an I/O error too, while the source's
// medium is still there), one that meets an entry of another kind or a link
// in the target, a file larger than the target holds, one the target
// refuses alone at any step of its copy (a permission, an argument: EPERM,
// EACCES, EINVAL; renaming the copy into place too), and a special file are
// passed over and the pass goes on; a failure of the target itself (full,
// read-only, pulled, I/O error), a source gone, or this process out of
// memory or descriptors ends it at once, the entry it ended at listed last
// (kSyncEndedHere): the first copy not placed, where copies made before it
// fail so to reach the drive, and nothing after it is placed. A failure met
// once a stop has left copies before it unfinished is not named: the pass
// stopped. A copy that finds no room while copies of the pass wait
// to be renamed over older ones is made again once they are. Every file is
// looked at again by the copy pass, so a change made between the two passes
// is copied; where the copy passes of a run do more than its count passes
// found, the total reported grows with them. Returns 0
// when the pass went through or was stopped, kSyncPartialCopy when it went
// through but passed over entries, else a Windows error code.
int syncDirectories(int itemId, const std::filesystem::path* source,
                    const std::filesystem::path* target, bool countOnly, int* totalItems,
                    uint64_t* totalBytes, SyncProgressCallback progress);

// The entries the last copy pass passed over (at most kSyncSkippedListed, in
// the order it met them, and the one it ended at) replace *out; answers how
// many it passed over in all, the one it ended at included.
int syncSkippedEntries(std::vector<SyncSkippedEntry>* out);
}
