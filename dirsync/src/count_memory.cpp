/*
 * Keeps what each item's count pass saw, in a map keyed by its source and target paths, with a
 * running total of entries over all items that stays at or below kMaxEntries. keep replaces an
 * item's earlier record or drops it when it would not fit, take hands the record over once and
 * removes it, and room tells a new count how many entries it may keep.
 */
#include "count_memory.h"

namespace dirsync {

void SeenFolder::listing(std::vector<platform::FolderEntry>& out) const {
    out.clear();
    out.reserve(entries.size());
    for (const Entry& e : entries) out.push_back({e.name, e.listed, e.inode});
}

std::string CountMemory::keyOf(const std::filesystem::path& source,
                               const std::filesystem::path& target) {
    // The two paths are joined by a NUL, which no POSIX path holds, so different pairs never share
    // a key.
    return source.native() + '\0' + target.native();
}

size_t CountMemory::entriesKept(const std::filesystem::path& source,
                                const std::filesystem::path& target) const {
    auto it = items_.find(keyOf(source, target));
    return it == items_.end() ? 0 : it->second.entries;
}

size_t CountMemory::room(const std::filesystem::path& source,
                         const std::filesystem::path& target) const {
    auto it = items_.find(keyOf(source, target));
    const size_t mine = it == items_.end() ? 0 : it->second.entries;
    // The item's own entries count as free, since keep drops them first: with 500 000 kept in all,
    // 100 000 of them this item's, room is 524 288 - 400 000 = 124 288.
    return kMaxEntries - (entries_ - mine);
}

void CountMemory::keep(const std::filesystem::path& source, const std::filesystem::path& target,
                       SeenFolders folders, size_t entries,
                       std::shared_ptr<platform::FolderChanges> changes) {
    // Dropping the earlier record first frees its entries; a record refused below leaves the item
    // with none.
    take(source, target);
    // Compared as a subtraction so the sum cannot overflow, entries_ never passing kMaxEntries.
    if (folders.empty() || entries > kMaxEntries - entries_) return;
    entries_ += entries;
    items_[keyOf(source, target)] = Item{std::move(folders), entries, std::move(changes)};
}

SeenFolders CountMemory::take(const std::filesystem::path& source,
                              const std::filesystem::path& target,
                              std::shared_ptr<platform::FolderChanges>* changes) {
    auto it = items_.find(keyOf(source, target));
    if (it == items_.end()) return {};
    // The notices move out only when asked for; otherwise they go with the erased record.
    if (changes) *changes = std::move(it->second.changes);
    SeenFolders folders = std::move(it->second.folders);
    entries_ -= it->second.entries;
    items_.erase(it);
    return folders;
}

}  // namespace dirsync
