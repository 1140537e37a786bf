#include "source_listings.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace dirsync {

namespace {

// Entries in inode order: a cold tree's stats read its inode tables in one
// sweep, and copies read the files in the order the file system made them.
void inInodeOrder(std::vector<platform::FolderEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const platform::FolderEntry& a, const platform::FolderEntry& b) {
                         return a.inode < b.inode;
                     });
}

}  // namespace

SourceListings::SourceListings(CountMemory& memory, const std::filesystem::path& source,
                               const std::filesystem::path& target, bool countOnly,
                               bool targetThere, const SyncFault& fault)
    : memory_(memory), source_(source), target_(target), countOnly_(countOnly), fault_(fault) {
    if (countOnly_ && targetThere) {
        passStartNs_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
        keepRoom_ = memory_.room(source_, target_);
        changes_ = std::make_shared<platform::FolderChanges>();
    } else {
        seen_ = memory_.take(source_, target_, &changes_);
    }
}

int SourceListings::list(const platform::Folder& folder, const std::filesystem::path& here,
                         std::vector<platform::FolderEntry>& entries, FolderNote& note) const {
    if (fault_) {
        if (int err = fault_(SyncStep::ListSource, here)) return err;
    }
    platform::EntryStat self;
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
    if (seen && note.sourceStamped && seen->source == note.source && changes_ &&
        !changes_->entriesChanged(seen->watch)) {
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

void SourceListings::keep(const std::filesystem::path& here, const FolderNote& note,
                          const std::vector<platform::FolderEntry>& entries) {
    if (!note.sourceStamped || note.watch < 0 || !CountMemory::settled(note.source, passStartNs_))
        return;
    {
        std::lock_guard<std::mutex> lock(keptMutex_);
        if (keptEntries_ + entries.size() > keepRoom_) return;
        keptEntries_ += entries.size();
    }
    SeenFolder seen;
    seen.source = note.source;
    seen.watch = note.watch;
    seen.entries.reserve(entries.size());
    for (const platform::FolderEntry& e : entries)
        seen.entries.push_back({e.name, e.kind, e.inode});
    std::lock_guard<std::mutex> lock(keptMutex_);
    kept_[here.native()] = std::move(seen);
}

void SourceListings::forget() {
    std::lock_guard<std::mutex> lock(keptMutex_);
    kept_.clear();
    keptEntries_ = 0;
}

void SourceListings::handOver() {
    if (countOnly_)
        memory_.keep(source_, target_, std::move(kept_), keptEntries_, std::move(changes_));
}

}  // namespace dirsync
