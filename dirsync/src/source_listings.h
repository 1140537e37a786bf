// The source folders' listings as the walk reads them: in inode order, or,
// in a copy pass, taken over from its count pass where the folder has not
// changed since; a count pass keeps what it read for the copy pass after it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "count_memory.h"
#include "platform/file_tree.h"
#include "platform/folder_changes.h"
#include "sync_state.h"

namespace dirsync {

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

// One pass's listings of one item's source folders; used from every thread
// of the pass.
class SourceListings {
  public:
    // countOnly: a count pass, which watches and keeps; else a copy pass,
    // which takes over what the item's count pass kept.
    // targetThere: without it a count keeps nothing: a first copy or none
    // follows (an item folder the drive could not make), and what it kept
    // would take the room of items that are copied.
    // fault: for tests, failures of the listings.
    SourceListings(CountMemory& memory, const std::filesystem::path& source,
                   const std::filesystem::path& target, bool countOnly, bool targetThere,
                   const SyncFault& fault);
    SourceListings(const SourceListings&) = delete;
    SourceListings& operator=(const SourceListings&) = delete;

    // Lists a source folder, or takes its listing from the count pass when
    // the folder has not changed since; in inode order. An errno on failure.
    int list(const platform::Folder& folder, const std::filesystem::path& here,
             std::vector<platform::FolderEntry>& entries, FolderNote& note) const;

    // Count pass: what it read of a source folder, for the copy pass after
    // it: the listing of a settled, watched folder.
    void keep(const std::filesystem::path& here, const FolderNote& note,
              const std::vector<platform::FolderEntry>& entries);
    // Count pass: drops what it kept so far.
    void forget();
    // Count pass, at its end: what it kept goes to the memory, for the copy pass.
    void handOver();

  private:
    CountMemory& memory_;
    const std::filesystem::path source_;
    const std::filesystem::path target_;
    const bool countOnly_;
    const SyncFault& fault_;
    SeenFolders seen_;  // copy pass: what its count pass saw
    // Notices of changes to the source folders the count pass watched.
    std::shared_ptr<platform::FolderChanges> changes_;
    SeenFolders kept_;  // count pass: what it saw, for the copy pass
    size_t keptEntries_ = 0;
    std::mutex keptMutex_;  // the count pass keeps folders from every thread
    size_t keepRoom_ = 0;
    int64_t passStartNs_ = 0;  // count pass: its start on the real-time clock
};

}  // namespace dirsync
