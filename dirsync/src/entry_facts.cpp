#include "entry_facts.h"

#include <algorithm>
#include <utility>

namespace dirsync {

using platform::EntryKind;

namespace {

// What every file system of a type that says no limit of its own holds (ext2
// with 1 KiB blocks, the least of them, 16 GiB); a larger file has the
// target's limit measured.
constexpr uint64_t kHeldEverywhere = uint64_t{4} << 30;

}  // namespace

TargetRules::TargetRules(const platform::Folder& target)
    : times_(target.timeKeeping()), measured_(std::make_shared<Measured>()), target_(&target) {
    const std::string type = target.fileSystemType();
    names_ = platform::nameRulesOf(type);
    longestName_ = target.longestName();
    largestOfType_ = platform::largestFileOf(type);
    holesAsZeros_ = platform::holesWrittenAsZeros(type);
}

uint64_t TargetRules::largest() const {
    if (!target_) return UINT64_MAX;
    std::call_once(measured_->once, [this] { measured_->bytes = target_->largestFile(); });
    return std::min(largestOfType_, measured_->bytes);
}

void TargetRules::markMisfits(const std::vector<platform::FolderEntry>& entries,
                              std::vector<EntryFacts>& facts) const {
    std::vector<std::pair<std::string, size_t>> keys;
    for (size_t i = 0; i < entries.size(); ++i) {
        const platform::FolderEntry& e = entries[i];
        if (e.kind != EntryKind::Directory && e.kind != EntryKind::RegularFile) continue;
        if (!platform::nameFits(names_, e.name) ||
            !platform::nameLengthFits(names_, e.name, longestName_)) {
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
        if (keys[k].first == keys[k - 1].first) facts[keys[k].second].misfit = kSyncSkipCaseTwin;
    }
}

void TargetRules::gather(const platform::Folder& src, const platform::Folder* dst,
                         const platform::FolderEntry& e, EntryFacts& f) const {
    if (e.kind == EntryKind::RegularFile) {
        f.err = src.statChild(e.name, false, f.mine);
        f.atSource = f.err != 0;
        // Known before anything is written: the target holds no file this large.
        if (f.err == 0 && f.mine.kind == EntryKind::RegularFile && f.misfit == 0 &&
            (f.mine.size > largestOfType_ ||
             (f.mine.size > kHeldEverywhere && f.mine.size > largest())))
            f.misfit = kSyncSkipTooLarge;
    }
    bool look = e.kind == EntryKind::Directory || (e.kind == EntryKind::RegularFile && f.err == 0 &&
                                                   f.mine.kind == EntryKind::RegularFile);
    if (!look || !dst || f.err != 0 || f.misfit != 0) return;
    // A link in the target is never followed: it may lead off the drive.
    f.err = dst->statChild(e.name, false, f.there);
    if (refusedName(f.err)) {
        // A name the driver cannot even look up (exFAT and NTFS: EILSEQ).
        f.err = 0;
        f.there = platform::EntryStat{};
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

Verdict judge(int err, platform::CopySide side, const platform::Folder* source) {
    if (side == platform::CopySide::Source) {
        switch (err) {
            case ENOENT:
            case ENOTDIR:
            case ELOOP:
                return {Verdict::Gone};
            case ENOMEM:
            case EMFILE:
            case ENFILE:
            case ENOTCONN:  // its FUSE driver ended
                return {Verdict::End};
            case platform::kMediumGone:
            case ENODEV:
            case ENXIO:
                // Also what a bad sector, or a device or socket put in a
                // file's place, answers.
                if (source && !source->mediumStillThere()) return {Verdict::End};
                break;
            default:
                break;
        }
        return {Verdict::PassOver, kSyncSkipUnreadable};
    }
    const SyncSkipReason reason = syncTargetFailure(err);
    if (reason == kSyncEndedHere) return {Verdict::End};
    return {Verdict::PassOver, reason};
}

}  // namespace dirsync
