#include "backup_run.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "bytes/utf16.h"
#include "device/report/device_errors.h"
#include "dirsync/mirrorwell.h"
#include "platform/file_tree.h"

namespace sealcore {

namespace fs = std::filesystem;

namespace {

// One listed item that carries both folders; index is its own place in the
// list, so results never land on another item.
struct BackupItem {
    Json::ArrayIndex index = 0;
    fs::path source;
    fs::path target;
    // Where the source is read: the folder its caller checked and holds open
    // ("sourceOpened", a path in /proc), else the source itself.
    fs::path readFrom;
    // Where the target is: the folder its caller checked and holds open
    // ("targetOpened"), else the target itself.
    fs::path writeTo;
    fs::path name;  // of the item folder, the source folder's own
    int id = 0;
    int status = 0;           // this run's own, whatever the list carried in
    int counted = 0;          // items its count pass found to copy
    bool madeFolder = false;  // this run created the item folder
    // Held from before the count pass to the end of the run: the item folder
    // is reached from the target folder, never through a link, and the
    // synchronisation is handed the open folder (its path in /proc).
    std::unique_ptr<platform::Folder> targetFolder;
    std::unique_ptr<platform::Folder> itemFolder;
    // Why the item folder could not be made or opened, named in "failed".
    std::optional<SyncSkippedEntry> refused;
    // When its pass ended early (its last "failed" entry): how many of the
    // items its count found were not copied, the one it ended at included.
    std::optional<int> left;
};

bool isText(const Json::Value& item, const char* key) {
    return item.isObject() && item.isMember(key) && item[key].isString();
}

// A zero byte ends a path at the file system: the rest would name another folder.
bool holdsZeroByte(const fs::path& p) {
    return p.native().find('\0') != std::string::npos;
}

// An "ID" that is not an integer counts as absent rather than failing the run.
int idOf(const Json::Value& item) {
    const Json::Value& id = item.get("ID", Json::Value());
    return id.isInt() ? id.asInt() : 0;
}

// The folder's own name as given, or nothing when it has none ("/", "..",
// "."): with such a name the item folder would be the target itself or lie
// outside it.
fs::path folderName(const fs::path& source) {
    fs::path p = source;
    // "/home/me/Photos/" names Photos, as its form without the separator does.
    while (!p.has_filename() && p.has_relative_path()) {
        fs::path parent = p.parent_path();
        if (parent.native().size() >= p.native().size()) break;
        p = parent;
    }
    fs::path name = p.filename();
    if (name.empty() || name == "." || name == "..") return {};
    return name;
}

// The folder itself with links and dots resolved.
fs::path resolved(const fs::path& folder) {
    std::error_code ec;
    fs::path p = fs::canonical(folder, ec);
    if (ec) p = fs::absolute(folder, ec).lexically_normal();
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
}

// Whether folder is base or lies below it.
bool within(const fs::path& folder, const fs::path& base) {
    const fs::path f = resolved(folder), b = resolved(base);
    return std::mismatch(b.begin(), b.end(), f.begin(), f.end()).first == b.end();
}

// What the page shows where a pass ended: the drive's state where the
// failure tells it.
std::string endReason(int err) {
    const char* const rest =
        ": the backup stopped here, and this and the files after it were not "
        "backed up";
    switch (err) {
        case ENOSPC:
            return std::string("the drive is full") + rest;
        case EDQUOT:
            return std::string("the user's quota on the drive is used up") + rest;
        case EROFS:
            return std::string("the drive is read-only") + rest;
        default:
            return std::string(std::strerror(err)) + rest;
    }
}

// What the page shows for an entry the copy passed over.
std::string skipReason(const SyncSkippedEntry& e) {
    switch (e.reason) {
        case kSyncSkipNameNotAllowed:
            return "the target's file system cannot hold this name";
        case kSyncSkipUnreadable:
            return std::string("cannot be read: ") + std::strerror(e.error);
        case kSyncSkipSpecialFile:
            return "a FIFO, socket or device file: not backed up";
        case kSyncSkipCaseTwin:
            return "the target's file system does not tell this name from one that differs only "
                   "in case, which is backed up";
        case kSyncSkipKindClash:
            return "the target holds a folder where this is a file, or a file where this is a "
                   "folder: left as it is";
        case kSyncSkipTargetLink:
            return "the target holds a symbolic link under this name: not followed, left as it "
                   "is";
        case kSyncSkipTooLarge:
            return "too large for this file system";
        case kSyncSkipRefused:
            return std::string("the drive refused it: ") + std::strerror(e.error);
        case kSyncEndedHere:
            return endReason(e.error);
    }
    return "not backed up";
}

// skipped: what the copy from readFrom passed over, named below source.
Json::Value failedPaths(const std::vector<SyncSkippedEntry>& skipped, const fs::path& readFrom,
                        const fs::path& source) {
    Json::Value list(Json::arrayValue);
    for (const SyncSkippedEntry& e : skipped) {
        Json::Value one(Json::objectValue);
        const fs::path relative = e.path.lexically_relative(readFrom);
        const fs::path path = relative.empty() || relative == "." ? source : source / relative;
        // The page reads JSON text: a name that is no UTF-8 is shown, not mangled.
        one["path"] = bytes::utf8Shown(path.native());
        one["reason"] = skipReason(e);
        list.append(one);
    }
    return list;
}

// Whether the target path, as the caller gave it, names something else than
// the folder held: another folder, a link to one, a file. A target that is
// gone (a drive pulled) is left to the copy, which fails on it.
bool replaced(const fs::path& target, const platform::Folder& held) {
    platform::Folder now;
    const int err = platform::Folder::open(target, now);
    return err == ENOTDIR || (err == 0 && !held.isSame(now));
}

// Why the item folder could not be made or opened, as the copy tells it of
// a folder below: a name the target cannot hold, a target folder that may
// not be written (refused alone); anything else (full, read-only, gone)
// ends the item there.
SyncSkippedEntry itemFolderFailure(const fs::path& from, int err) {
    return {from, syncTargetFailure(err), err};
}

// Opens the item folder name in target, following no link; an error is the
// errno, and why the item is refused (named by from, the folder the item is
// read from). madeError: what making the folder answered, which tells why
// there is none.
int openItemFolder(const platform::Folder& target, const fs::path& name, const fs::path& from,
                   platform::Folder& out, std::optional<SyncSkippedEntry>& refused,
                   int madeError = 0) {
    int err = target.openChild(name.string(), false, out);
    if (err == 0) return 0;
    platform::EntryStat there;
    if ((err == ELOOP || err == ENOTDIR) && target.statChild(name.string(), false, there) == 0) {
        refused = SyncSkippedEntry{
            from,
            there.kind == platform::EntryKind::Symlink ? kSyncSkipTargetLink : kSyncSkipKindClash,
            0};
    } else {
        const bool notMade = err == ENOENT && madeError != 0 && madeError != EEXIST;
        refused = itemFolderFailure(from, notMade ? madeError : err);
    }
    return err;
}

// The list's items that carry both folders, in list order, each checked:
// one that cannot be backed up is refused (200138) before anything is made
// for it. The caller's "sourceOpened" and "targetOpened" leave the list.
std::vector<BackupItem> prepareItems(Json::Value& list) {
    std::vector<BackupItem> items;
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        Json::Value& item = list[i];
        if (!isText(item, "source") || !isText(item, "target")) continue;
        BackupItem b;
        b.index = i;
        b.source = item["source"].asString();
        b.target = item["target"].asString();
        b.id = idOf(item);
        b.readFrom =
            isText(item, "sourceOpened") ? fs::path(item["sourceOpened"].asString()) : b.source;
        b.writeTo =
            isText(item, "targetOpened") ? fs::path(item["targetOpened"].asString()) : b.target;
        if (item.isObject()) {  // the caller's, not the answer's
            item.removeMember("sourceOpened");
            item.removeMember("targetOpened");
        }
        std::error_code ec;
        b.name = folderName(b.source);
        // A target in the source would hold the copy that the next level copies again.
        // A file is no folder to back up: refused before anything is made for it.
        if (b.name.empty() || holdsZeroByte(b.source) || holdsZeroByte(b.target) ||
            holdsZeroByte(b.readFrom) || holdsZeroByte(b.writeTo) ||
            !fs::is_directory(b.readFrom, ec) || !fs::is_directory(b.writeTo, ec) ||
            within(b.writeTo, b.readFrom)) {
            b.status = kBackupFolderMissing;
            item["status"] = b.status;
        }
        items.push_back(std::move(b));
    }
    return items;
}

// What the source of an item holds, all of it left when its item folder
// cannot be made: counted against that folder, which is not there.
int sourceEntries(const BackupItem& b) {
    int items = 0;
    uint64_t bytes = 0;
    const fs::path none = b.writeTo / b.name;
    syncDirectories(b.id, &b.readFrom, &none, true, &items, &bytes, {});
    return items;
}

// The count pass over every item not refused, into the run's totals: each
// item folder is made (it may exist from an earlier run) and opened in its
// target folder.
void countItems(std::vector<BackupItem>& items, int& totalItems, uint64_t& totalBytes) {
    for (BackupItem& b : items) {
        if (b.status > 0) continue;
        b.targetFolder = std::make_unique<platform::Folder>();
        if (platform::Folder::open(b.writeTo, *b.targetFolder) != 0) {
            b.status = kBackupFolderMissing;
            continue;
        }
        const int made = b.targetFolder->makeChild(b.name.string());
        b.madeFolder = made == 0;
        b.itemFolder = std::make_unique<platform::Folder>();
        if (openItemFolder(*b.targetFolder, b.name, b.readFrom, *b.itemFolder, b.refused, made) !=
            0) {
            b.status = kBackupSyncFailed;
            if (b.refused->reason == kSyncEndedHere) b.left = sourceEntries(b);
            continue;
        }
        const fs::path itemPath = b.itemFolder->pathWhileOpen();
        const int before = totalItems;
        syncDirectories(b.id, &b.readFrom, &itemPath, true, &totalItems, &totalBytes, {});
        b.counted = totalItems - before;
    }
}

// The run's progress as the copy passes report it (their total follows what
// they find beyond the count), followed also when the caller takes no
// reports, for what an item left.
class RunProgress {
  public:
    explicit RunProgress(sealcore::SyncProgressCallback report) : report_(std::move(report)) {}
    RunProgress(const RunProgress&) = delete;
    RunProgress& operator=(const RunProgress&) = delete;

    // The callback of the copy pass of an item whose count pass found counted
    // items; used until the next item's is asked for.
    sealcore::SyncProgressCallback item(int counted) {
        base_ = done_;
        counted_ = counted;
        beyond_ = 0;
        return [this](int total, int done, int secondsLeft, int id) {
            done_ = done;
            beyond_ = std::max(beyond_, done - base_ - counted_);
            if (report_) report_(total, done, secondsLeft, id);
        };
    }

    // What the current item's copy pass has not done of what it was to do.
    int itemLeft() const { return counted_ + beyond_ - (done_ - base_); }

  private:
    const sealcore::SyncProgressCallback report_;
    int done_ = 0;     // as last reported: the items of the run done so far
    int base_ = 0;     // done when the current item began
    int counted_ = 0;  // what its count pass found
    int beyond_ = 0;   // what it has done beyond that
};

// What an item's copy passed over: the first of them, and how many in all.
struct PassedOver {
    std::vector<SyncSkippedEntry> listed;
    int count = 0;
};

// The copy pass of an item the count pass left with status 0; its status
// is the copy's outcome.
PassedOver copyItem(BackupItem& b, int& totalItems, uint64_t& totalBytes, RunProgress& progress) {
    PassedOver passed;
    platform::Folder again;
    // Found again as the copy begins: a folder swapped for a link since
    // the count is not followed, and a target replaced is not written.
    if (replaced(b.target, *b.targetFolder)) {
        b.status = kBackupFolderMissing;
    } else if (openItemFolder(*b.targetFolder, b.name, b.readFrom, again, b.refused) != 0) {
        b.status = kBackupSyncFailed;
        if (b.refused->reason == kSyncEndedHere) b.left = b.counted;
    } else {
        *b.itemFolder = std::move(again);
        const fs::path itemPath = b.itemFolder->pathWhileOpen();
        const int result = syncDirectories(b.id, &b.readFrom, &itemPath, false, &totalItems,
                                           &totalBytes, progress.item(b.counted));
        passed.count = syncSkippedEntries(&passed.listed);
        // A partial copy, one that passed over files, is a failed item too:
        // they are named beside its status.
        b.status = result == 0 ? kDeviceOk : kBackupSyncFailed;
        // The entry it ended at was not copied, whether or not its count took it.
        if (!passed.listed.empty() && passed.listed.back().reason == kSyncEndedHere)
            b.left = std::max(1, progress.itemLeft());
    }
    return passed;
}

// An item's outcome in its entry of the list: its status, what it passed
// over (and an item folder it could not use, first), and its folders and id.
void recordOutcome(const BackupItem& b, PassedOver passed, Json::Value& item) {
    if (b.refused) {
        passed.listed.insert(passed.listed.begin(), *b.refused);
        ++passed.count;
    }
    item["status"] = b.status;
    if (passed.count > 0) {
        item["failed"] = failedPaths(passed.listed, b.readFrom, b.source);
        item["failedCount"] = passed.count;
    }
    if (b.left) item["leftCount"] = *b.left;
    item["source"] = b.source.string();
    item["target"] = b.target.string();
    item["ID"] = b.id;
}

// An item that copied nothing leaves no empty folder of this run behind.
void removeEmptyItemFolders(const std::vector<BackupItem>& items) {
    for (const BackupItem& b : items) {
        if (!b.madeFolder || b.status == kDeviceOk || !b.itemFolder) continue;
        b.targetFolder->removeEmptyChildFolder(b.name);
    }
}

}  // namespace

platform::Status BackupRunOperation::Run(Json::Value& list,
                                         const OperationProgress& progress) const {
    try {
        RunItems(list, progress);
    } catch (const std::exception& e) {
        return platform::Status::failure(EIO, std::string("autoBackupFiles: ") + e.what());
    }
    return platform::Status::success();
}

void BackupRunOperation::RunItems(Json::Value& list, const OperationProgress& progress) const {
    const std::atomic<bool>& running = running_;
    RunProgress runProgress(ToSyncCallback(progress));
    std::vector<BackupItem> items = prepareItems(list);

    set_backupfile_status(0);
    int totalItems = 0;
    uint64_t totalBytes = 0;
    countItems(items, totalItems, totalBytes);

    for (BackupItem& b : items) {
        Json::Value& item = list[b.index];
        if (!running) {
            b.status = kStoppedByUser;
            item["status"] = b.status;
            continue;
        }
        if (b.status == kBackupFolderMissing) {
            item["status"] = b.status;
            continue;
        }
        PassedOver passed;
        if (b.status == 0) passed = copyItem(b, totalItems, totalBytes, runProgress);
        if (!running) b.status = kStoppedByUser;
        recordOutcome(b, std::move(passed), item);
    }

    removeEmptyItemFolders(items);
}

void BackupRunOperation::Refuse(Json::Value& list, int code) {
    for (Json::Value& item : list) {
        if (!isText(item, "source") || !isText(item, "target")) continue;
        item.removeMember("sourceOpened");
        item.removeMember("targetOpened");
        item["status"] = code;
    }
}

}  // namespace sealcore
