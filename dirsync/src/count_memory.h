// What a count pass saw of an item's source folders, kept for the copy pass
// of the same item: a folder's listing, taken over while the folder's own
// stamp has not changed since and its notices tell of no entry made, removed
// or renamed since it was watched. Every file is stat'ed again by the copy
// pass, in the source and in the target: a write tells no folder's notices
// when it is made through another hard link, kernel AIO or a mapping, and a
// target's stamp does not change when a file in it is edited.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file_tree.h"
#include "platform/folder_changes.h"

namespace dirsync {

// A folder's own stat, as far as it tells whether entries were made,
// removed or renamed in it.
struct FolderStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t mtimeNs = 0;
    int64_t ctimeNs = 0;

    static FolderStamp of(const platform::EntryStat& st) {
        return {st.device, st.inode, st.mtimeNs, st.ctimeNs};
    }
    bool operator==(const FolderStamp& o) const {
        return device == o.device && inode == o.inode && mtimeNs == o.mtimeNs &&
               ctimeNs == o.ctimeNs;
    }
};

// What the count pass saw of one source folder, in the walk's order; its
// stamp was taken before its entries were read.
struct SeenFolder {
    struct Entry {
        std::string name;
        platform::EntryKind listed = platform::EntryKind::Other;  // in the source listing
        uint64_t inode = 0;
    };
    FolderStamp source;
    int watch = -1;  // the source folder's, watched before it was listed
    std::vector<Entry> entries;

    // The source listing as the count pass read it.
    void listing(std::vector<platform::FolderEntry>& out) const;
};

// By the folder's path in the source tree.
using SeenFolders = std::unordered_map<std::string, SeenFolder>;

class CountMemory {
  public:
    // A folder changed this recently may change again within the same step
    // of the file system's clock, unseen by its stamp: it is not kept.
    static constexpr int64_t kSettledNs = 50'000'000;
    // Entries kept over all items: bounds the memory a huge tree takes.
    static constexpr size_t kMaxEntries = size_t{1} << 19;

    // Whether a folder stamped so, at a count pass that began at
    // passStartNs (the real-time clock), may be kept.
    static bool settled(const FolderStamp& stamp, int64_t passStartNs) {
        return stamp.mtimeNs < passStartNs - kSettledNs && stamp.ctimeNs < passStartNs - kSettledNs;
    }
    // Entries kept for the item, for tests.
    size_t entriesKept(const std::filesystem::path& source,
                       const std::filesystem::path& target) const;
    // Entries that a count pass of the item may keep beside those of other items.
    size_t room(const std::filesystem::path& source, const std::filesystem::path& target) const;

    // What a count pass of the item saw, and the notices of changes to its
    // watched folders; replaces what an earlier count kept.
    void keep(const std::filesystem::path& source, const std::filesystem::path& target,
              SeenFolders folders, size_t entries,
              std::shared_ptr<platform::FolderChanges> changes = nullptr);
    // For the copy pass of the item: what its count pass kept, handed over once.
    SeenFolders take(const std::filesystem::path& source, const std::filesystem::path& target,
                     std::shared_ptr<platform::FolderChanges>* changes = nullptr);

  private:
    struct Item {
        SeenFolders folders;
        size_t entries = 0;
        std::shared_ptr<platform::FolderChanges> changes;
    };
    static std::string keyOf(const std::filesystem::path& source,
                             const std::filesystem::path& target);

    std::map<std::string, Item> items_;
    size_t entries_ = 0;
};

}  // namespace dirsync
