// A backup pass's pairs as checked before anything is copied: each pair's
// item, why a pair is not copied (a folder the rules refuse or one that is
// missing), and for each pair to copy its two folders, held open where the
// rules judged them, so a folder swapped for a link meanwhile is never
// followed.
#pragma once

#include <json/value.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backup/backup_folder_list.h"
#include "platform/file_tree.h"

struct BackupPassPlan {
    // Where the device library copies a pair from and into: its folders as
    // held open, by their paths in /proc.
    struct Opened {
        std::string source;
        std::string target;
    };

    BackupPassPlan();

    // A pair whose folders are there and allowed, opened as given: to be copied.
    void addToCopy(BackupFolderItem item, Opened opened);
    // A pair not to be copied. refusal: the folder rules' code, or 0 when a
    // folder is missing (haveSource, haveTarget say which); targetOnDrive:
    // a missing target lies on the selected drive.
    void addNotCopied(BackupFolderItem item, int refusal, bool haveSource, bool haveTarget,
                      bool targetOnDrive);
    // After the last pair: whether the pass is refused whole.
    void close();

    std::vector<BackupFolderItem> items;  // in list order; status -1: to be copied
    std::vector<BackupPair> pairs;        // the same, as the backup list remembers them
    std::vector<Opened> opened;           // by item; empty for a pair not copied
    std::map<int, Opened> openedByItem;   // the same by the items' ids, once they have them
    std::vector<std::unique_ptr<platform::Folder>> held;  // until the copy is done
    Json::Value pathReport;  // "BackupExpection": the paths refused or missing, and the code
    int passCode = 0;        // of the last pair refused or missing
    int firstRefusal = 0;    // of the first pair the folder rules refused
    // A missing folder refuses the whole pass; a pair the folder rules refuse
    // is reported and passed over, the others are copied.
    bool folderMissing = false;
    bool refusedWhole = false;  // set by close()
};
