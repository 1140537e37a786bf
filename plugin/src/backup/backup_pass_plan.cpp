// A backup pass's list prepared: each pair checked against the folder rules
// and opened where they judged it, then remembered for the drive with an id.
#include "backup/backup_pass_plan.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "answers/device_answers.h"
#include "base/plugin_codes.h"
#include "base/plugin_log.h"
#include "object/plugin_zuzu.h"
#include "utility/folder_check.h"

namespace {

// Turns a refusal code into the pair's errMsg. Any code not named here, including other rule
// codes, gets the default text about the source lying on the drive.
const char* folderRefusalText(int refusal) {
    switch (refusal) {
        case foldercheck::kOffTheDrive:
            return "target backup path is not on the drive";
        case foldercheck::kSystemFolder:
            return "source backup path is a system folder";
        case plugincode::kWrongParamType:
            return "backup path holds a zero byte";
        default:
            return "source backup path is on the drive";
    }
}

}  // namespace

// "path" starts as an empty array, so addNotCopied can append to it, and a pass with nothing
// refused still reports an empty list.
BackupPassPlan::BackupPassPlan() : pathReport(Json::objectValue) {
    pathReport["path"] = Json::Value(Json::arrayValue);
}

// Status -1 marks the pair for copying; close() and rememberBackupPairs test for it. opened, pairs
// and items grow together, so index i means the same pair in all three, and rememberBackupPairs
// depends on that.
void BackupPassPlan::addToCopy(BackupFolderItem item, Opened where) {
    item.status = -1;
    opened.push_back(std::move(where));
    pairs.push_back(BackupPair{item.source, item.target, item.status, false});
    items.push_back(std::move(item));
}

void BackupPassPlan::addNotCopied(BackupFolderItem item, int refusal, bool haveSource,
                                  bool haveTarget, bool targetOnDrive) {
    // A refusal of 0 means a missing folder. That sets folderMissing, which makes close() refuse
    // the whole pass.
    folderMissing = folderMissing || refusal == 0;
    if (refusal != 0) {
        // passCode is overwritten by every pair not copied, so it ends as the last one's code.
        // firstRefusal keeps the first rule refusal.
        passCode = refusal;
        if (firstRefusal == 0) firstRefusal = refusal;
        item.errMsg = folderRefusalText(refusal);
        // Decides which path the report blames. Off the drive blames the target. A zero byte
        // blames the target only when the source holds none; for example, a plain source with a
        // target holding a zero byte lists the target. Anything else blames the source.
        const bool targetsFault =
            refusal == foldercheck::kOffTheDrive ||
            (refusal == plugincode::kWrongParamType && item.source.find('\0') == std::string::npos);
        pathReport["path"].append(targetsFault ? item.target : item.source);
    } else if (haveSource) {
        // On the drive and missing is a missing folder, not one off the drive.
        passCode =
            targetOnDrive ? plugincode::kBackupFolderMissing : plugincode::kBackupTargetMissing;
        item.errMsg = "target backup path is not exist";
        pathReport["path"].append(item.target);
    } else if (haveTarget) {
        passCode = plugincode::kBackupSourceMissing;
        item.errMsg = "source backup path is not exist";
        pathReport["path"].append(item.source);
    } else {
        passCode = plugincode::kBackupPathsMissing;
        item.errMsg = "source and target backup path both is not exist";
        pathReport["path"].append(item.source);
        pathReport["path"].append(item.target);
    }
    item.status = passCode;
    // The report's single "status" ends as the code of the last pair not copied.
    pathReport["status"] = passCode;
    // An empty Opened keeps opened aligned with items. The fifth flag is false because a pair not
    // copied never has a status of 0 here.
    opened.push_back({});
    pairs.push_back(BackupPair{item.source, item.target, item.status, refusal != 0, false});
    items.push_back(std::move(item));
}

void BackupPassPlan::close() {
    const bool anyToCopy = std::any_of(
        items.begin(), items.end(), [](const BackupFolderItem& item) { return item.status == -1; });
    // For example, one pair refused by the rules plus one good pair gives passCode set,
    // folderMissing false and anyToCopy true, so the copy goes ahead. Add one missing folder, or
    // drop the good pair, and the whole pass is refused.
    refusedWhole = passCode != 0 && (folderMissing || !anyToCopy);
    // Nothing of a pass refused whole is copied: no pair of it takes another
    // drive's entry.
    if (refusedWhole) {
        for (BackupPair& pair : pairs) pair.claims = false;
    }
}

void PluginZUZU::checkBackupPair(const Json::Value& element, const std::string& serial,
                                 BackupPassPlan& plan) {
    BackupFolderItem item;
    item.source = jsonText(element, "source");
    item.target = jsonText(element, "target");
    item.sn = serial;
    // A zero byte marks both folders as not there and sets the refusal, so the pair goes to
    // addNotCopied with that code.
    const bool zeroByte =
        item.source.find('\0') != std::string::npos || item.target.find('\0') != std::string::npos;
    bool haveSource = !zeroByte && checkPathExist(item.source);
    bool haveTarget = !zeroByte && checkPathExist(item.target);
    int refusal = zeroByte ? plugincode::kWrongParamType : 0;
    BackupPassPlan::Opened opened;
    if (haveSource && haveTarget) {
        // What the rules judge is what is copied: each source and target is
        // opened at the path they judged, following no link, and the device
        // library copies from and into those descriptors.
        const std::filesystem::path source = foldercheck::resolved(item.source);
        const std::filesystem::path target = foldercheck::resolved(item.target);
        refusal = resolvedFolderRefusal(source, target).error;
        auto from = std::make_unique<platform::Folder>();
        auto into = std::make_unique<platform::Folder>();
        // The source is opened first and the target only after it. A failed open leaves refusal at
        // 0, so the pair counts as missing and the whole pass is refused. Folders that are not
        // moved into held are closed when the unique_ptrs leave scope.
        if (refusal == 0 && platform::Folder::openWithoutLinks(source, *from) != 0) {
            haveSource = false;  // no longer the folder judged
        } else if (refusal == 0 && platform::Folder::openWithoutLinks(target, *into) != 0) {
            haveTarget = false;
        } else if (refusal == 0) {
            // The paths of the folders while open are what the device library is given as
            // sourceOpened and targetOnDrive.
            opened = {from->pathWhileOpen().string(), into->pathWhileOpen().string()};
            plan.held.push_back(std::move(from));
            plan.held.push_back(std::move(into));
        }
    }
    if (haveSource && haveTarget && refusal == 0) {
        plan.addToCopy(std::move(item), std::move(opened));
    } else {
        // Only a missing target with an existing source and no refusal is measured against the
        // drive.
        const bool targetOnDrive = refusal == 0 && haveSource && onSelectedDrive(item.target);
        plan.addNotCopied(std::move(item), refusal, haveSource, haveTarget, targetOnDrive);
    }
    // An empty serial is logged, but the pair is still added to the plan.
    if (serial.empty()) logCritical("autoBackupFiles sn:");
}

bool PluginZUZU::rememberBackupPairs(BackupPassPlan& plan, const std::string& serial) {
    // Requires addItems to return one id per pair, in order, so that ids[i] belongs to items[i].
    // When it fails, no id is assigned and nothing is saved.
    const std::optional<std::vector<int>> ids = backupList->addItems(serial, plan.pairs);
    if (!ids) {
        logCritical(QString("drive %1 keeps no more than %2 backup folders")
                        .arg(QString::fromStdString(serial))
                        .arg(BackupFolderList::kMaxItemsPerDrive));
        return false;
    }
    for (size_t i = 0; i < plan.items.size(); ++i) {
        plan.items[i].id = (*ids)[i];
        // Only pairs opened for copying get an entry; an empty Opened source marks a pair not
        // copied.
        if (!plan.opened[i].source.empty()) plan.openedByItem[plan.items[i].id] = plan.opened[i];
    }
    // Saved before pruning, so refused and missing pairs are remembered too.
    backupList->save();
    // A pass that copies works through the pairs to copy alone.
    if (!plan.refusedWhole) {
        // A pass refused whole keeps every item, so its run list shows all the pairs with their
        // codes.
        plan.items.erase(
            std::remove_if(plan.items.begin(), plan.items.end(),
                           [](const BackupFolderItem& item) { return item.status != -1; }),
            plan.items.end());
    }
    {
        std::lock_guard<std::mutex> lock(backupStateMutex);
        // The page's copy of this drive's items is replaced under the same lock that guards its
        // other pass counts.
        backupPasses[serial].backupItems = plan.items;
    }
    return true;
}
