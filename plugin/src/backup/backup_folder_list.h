// The remembered backup pairs: which folder goes to which target for which
// drive, and how its last attempt ended, kept in "Config/BackupFoldList.txt"
// (one "id,source,target,status,serial" line per pair, in id order).
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Files and folders the last copy of a pair passed over (names the drive's
// file system cannot hold, unreadable or special files, files it refused),
// and the one the copy ended at when the drive failed it (full, read-only,
// gone): the first ones listed, with why, and how many in all; for a copy
// that ended, how many of its count were left.
struct BackupFailures {
    struct Entry {
        std::string path;
        std::string reason;
    };
    std::vector<Entry> listed;
    int count = 0;
    std::optional<int> left;
};

struct BackupFolderItem {
    int id = -1;
    std::string source;  // UTF-8 folder paths
    std::string target;
    std::string sn;         // serial number of the drive the pair is for
    int status = -1;        // outcome of the last attempt; -1 not started or being copied
    std::string errMsg;     // only in the copies a pass keeps; never stored or listed
    BackupFailures failed;  // of the last copy in this process; not stored in the file
};

// A pair to remember, with the status it starts with. A refused pair (its
// folders break the folder rules) is never added: only an entry of its
// folders stored before takes its status. A pair that does not claim its
// folders (refused, a folder missing, its pass refused whole) changes only
// an entry of the drive it is added for: another drive's entry of the same
// folders keeps its serial, status and failures.
struct BackupPair {
    std::string source;
    std::string target;
    int status = -1;
    bool refused = false;
    bool claims = true;
};

class BackupFolderList {
  public:
    // The device library keeps the ids of at most 30 items of one run, so no
    // drive holds more pairs than one pass can run.
    static constexpr size_t kMaxItemsPerDrive = 30;

    explicit BackupFolderList(std::filesystem::path file);
    // Saves what changed since the last save.
    ~BackupFolderList();
    BackupFolderList(const BackupFolderList&) = delete;
    BackupFolderList& operator=(const BackupFolderList&) = delete;

    // The process's store, its file in the program folder's "Config"; the first
    // call loads it.
    static BackupFolderList& instance();

    // Replaces the pairs with the file's; a missing or unreadable file gives none,
    // and one that is there but cannot be read is never written over (save fails).
    // A damaged line (fewer than five fields, an id that is no whole number from
    // 1 up, a status that is no whole number) is not used, reported once in the
    // log and kept as it is at the end of the file.
    void load();
    // Writes the file whole (Config is made when missing); false when it cannot.
    bool save();

    // Writes the pairs for drive sn, answering their ids in order: a pair whose
    // source and target are stored already keeps that entry's id (its serial
    // and status replaced), a new one gets the largest id + 1 (at least 1), or
    // the smallest free id once the largest is INT_MAX; a refused pair that
    // is not stored stays so, with id 0, as does one that does not claim its
    // folders while another drive's entry holds them.
    // Nothing is written, and nullopt answered, when the drive would then hold
    // more than kMaxItemsPerDrive pairs. Not saved.
    std::optional<std::vector<int>> addItems(const std::string& sn,
                                             const std::vector<BackupPair>& pairs);
    std::optional<int> addItem(const std::string& sn, const std::string& source,
                               const std::string& target, int status);
    // The status of the entry with this id while it still holds these folders,
    // and what its copy passed over; false (nothing changed) when it was
    // removed or holds others. Not saved.
    bool setStatus(int id, const std::string& source, const std::string& target, int status,
                   BackupFailures failed = {});
    // Removes the entry and saves; false when the file could not be written
    // (the entry is kept then). An id not in the list is true.
    bool removeItem(int id);

    // The history of one drive: a compact JSON array (UTF-8) of its pairs in id
    // order, each with "ID", "errMsg" (the status as text), "source", "status"
    // and "target"; a pair whose last copy passed over files also with
    // "failed" ([{"path", "reason"}]) and "failedCount", and where the copy
    // ended, "leftCount".
    std::string getListJson(const std::string& sn);

  private:
    bool saveLocked();

    const std::filesystem::path file_;
    std::mutex mutex_;
    std::map<int, BackupFolderItem> items_;
    std::vector<std::string> setAside_;  // damaged lines, as the file held them
    bool unsaved_ = false;
    std::string unreadable_;  // why the file that is there could not be read
};

// The history's text of a stored status.
const char* backupStatusText(int status);
