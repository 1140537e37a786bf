// The page's commands on the remembered backup pairs: record pairs, delete
// one, list a drive's history.
#include <json/value.h>

#include <cstdio>
#include <system_error>

#include "answers/device_answers.h"
#include "answers/query_answers.h"
#include "base/plugin_codes.h"
#include "base/plugin_log.h"
#include "device/include/InterfaceClass.h"
#include "object/plugin_zuzu.h"
#include "progress/progress_reporter.h"
#include "utility/folder_check.h"

// Reports whether a non-empty path names something that exists, and prints the path first. The
// error_code overload of exists keeps a path that cannot be examined from throwing; such a path
// counts as absent. An empty path is rejected before the filesystem is asked.
bool PluginZUZU::checkPathExist(const std::string& path) {
    std::printf("check path:%s\n", path.c_str());
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(path, ec);
}

namespace {

// The selected drive's volumes, as the folder rules measure folders against them.
foldercheck::Facts driveFacts(sealcore::InterfaceClass* device, int drive,
                              const std::string& drives) {
    using foldercheck::resolved;
    // The facts stay empty when there is no device or no drive is selected (drive -1). They also
    // lack a root when the device gives an empty default path. Volumes come from the copied drive
    // list at index drive, each resolved the same way the checked folders are.
    foldercheck::Facts facts;
    // Without a selected drive no target lies on it.
    if (device && drive != -1) {
        const std::string root = device->getDefaultPath();
        if (!root.empty()) facts.driveRoot = resolved(root);
        for (const std::string& volume : driveListVolumes(drives, drive)) {
            facts.driveVolumes.push_back(resolved(volume));
        }
    }
    return facts;
}

}  // namespace

// Applies to the target only the rule numbered 1 (the one resolvedFolderRefusal uses for targets),
// measured against the selected drive. True means no refusal. checkBackupPair uses it to pick the
// code for a missing target.
bool PluginZUZU::onSelectedDrive(const std::string& target) {
    const foldercheck::Facts facts = driveFacts(device, targetIndex, driveListCopy());
    return !foldercheck::check(1, foldercheck::resolved(target), facts).refusal;
}

platform::Status PluginZUZU::backupFolderRefusal(const std::string& source,
                                                 const std::string& target) {
    // A zero byte anywhere in either path refuses both as a wrong parameter type before anything
    // is resolved. checkBackupPair and addNotCopied give the same code to the zero-byte case.
    if (source.find('\0') != std::string::npos || target.find('\0') != std::string::npos)
        return platform::Status::failure(plugincode::kWrongParamType);
    return resolvedFolderRefusal(foldercheck::resolved(source), foldercheck::resolved(target));
}

// The target is checked only when the source passes. So when both would be refused, the source's
// code is returned, and a success means neither was refused. The facts add the mount points to the
// drive's root and volumes.
platform::Status PluginZUZU::resolvedFolderRefusal(const std::filesystem::path& source,
                                                   const std::filesystem::path& target) {
    foldercheck::Facts facts = driveFacts(device, targetIndex, driveListCopy());
    facts.mountPoints = mountPoints();
    std::optional<int> refusal = foldercheck::check(2, source, facts).refusal;
    if (!refusal) refusal = foldercheck::check(1, target, facts).refusal;
    return refusal ? platform::Status::failure(*refusal) : platform::Status::success();
}

void PluginZUZU::notifyUpdateHistoryList(const std::string& serial) {
    // Sends the drive's whole remembered list, so each call lets the page redraw it in full.
    emit aysnNotifyChanged("UpdateBackupHistoryList",
                           QString::fromStdString(backupList->getListJson(serial)));
}

std::string PluginZUZU::addBackupInfo(QList<QVariant> params, int& code, std::string&) {
    // The answer starts from the caller's code and is written back only into the reply, never into
    // code. respond captures it by reference, so later assignments (a refusal, too many items)
    // appear in whatever reply is returned.
    int answer = code;
    const auto respond = [&answer] { return compactJson(QJsonObject{{"ErrorCode", answer}}); };
    ProgressReporter report(ProcessType::DataMigration, *clock,
                            [this](const PluginProcessData& r) { emitRecord(r); });
    if (params.isEmpty()) {
        report.refuse(ProcessStatus::InvalidParamNum, plugincode::kTooFewParams);
        return respond();
    }
    if (!isText(params[0])) {
        report.refuse(ProcessStatus::InvalidParamType, plugincode::kWrongParamType);
        return respond();
    }
    report.report(ProcessStatus::ProcessStart, 0, 100, 0);
    // Without a device the start is already reported, and the reply carries the answer unchanged.
    if (!device) return respond();

    const platform::Result<Json::Value> parsed = parsedJson(params[0].toString().toStdString());
    if (!parsed) {
        report.refuse(ProcessStatus::ParseJsonError, plugincode::kUnexpectedAnswer);
        return respond();
    }
    const Json::Value& list = parsed.value;
    // JSON that parses but is not an array is answered without a refusal record.
    if (!list.isArray()) return respond();
    // A drive keeps no more pairs than this: a longer list cannot be taken,
    // and none of its folders is looked at.
    if (list.size() > BackupFolderList::kMaxItemsPerDrive) {
        logCritical(QString("a drive keeps at most %1 backup folders, not %2")
                        .arg(BackupFolderList::kMaxItemsPerDrive)
                        .arg(list.size()));
        report.refuse(ProcessStatus::InvalidParamNum, plugincode::kTooManyBackupItems);
        answer = plugincode::kTooManyBackupItems;
        return respond();
    }

    // Each pair is handled on its own. A pair that cannot be added is skipped, and the next is
    // still tried.
    for (const Json::Value& element : list) {
        const std::string source = jsonText(element, "source");
        const std::string target = jsonText(element, "target");
        const std::string sn = jsonText(element, "sn");
        {
            // What the page reads of this drive's last pass starts again, also
            // while it runs (the pass records its own items); another drive's
            // last pass is not this pair's business.
            std::lock_guard<std::mutex> lock(backupStateMutex);
            const auto last = backupPasses.find(sn);
            if (last != backupPasses.end()) last->second = BackupPassCounts();
        }
        // Status is 0 only when both folders exist. Either missing gives kBackupPathMissing, and a
        // refusal below overwrites that.
        int status = 0;
        if (!checkPathExist(target)) {
            logWarning("target path is not exist: " + QString::fromStdString(target));
            status = plugincode::kBackupPathMissing;
        }
        if (!checkPathExist(source)) {
            logWarning("source path is not exist: " + QString::fromStdString(source));
            status = plugincode::kBackupPathMissing;
        }
        // Folders that are there and refused are not remembered; an entry of
        // them remembered before for this drive takes the refusal as its
        // status, which a pass reports again. A pair not accepted leaves
        // another drive's entry of its folders as it is.
        const bool foldersThere = status == 0;
        // The rules are asked even when a folder is missing. The answer takes each refusal, so the
        // reply names the last refused pair: pair A refused with code X and pair B accepted still
        // answers X.
        const int refusal = backupFolderRefusal(source, target).error;
        if (refusal != 0) {
            logWarning(QString("backup folders refused (%1): %2 -> %3")
                           .arg(refusal)
                           .arg(QString::fromStdString(source), QString::fromStdString(target)));
            status = refusal;
            answer = refusal;
        }
        if (sn.empty()) logCritical("addBackupInfo sn is empty");
        // The fourth flag holds only for folders that exist and are refused; the fifth only for a
        // status of 0. addItems fails when the drive would exceed kMaxItemsPerDrive. Such a pair
        // is neither saved nor notified.
        if (!backupList->addItems(sn, {BackupPair{source, target, status,
                                                  foldersThere && refusal != 0, status == 0}})) {
            logCritical(QString("drive %1 keeps no more than %2 backup folders: %3 not added")
                            .arg(QString::fromStdString(sn))
                            .arg(BackupFolderList::kMaxItemsPerDrive)
                            .arg(QString::fromStdString(source)));
            answer = plugincode::kTooManyBackupItems;
            continue;
        }
        // Saving and notifying after every pair lets the page see each one as it is added.
        backupList->save();
        notifyUpdateHistoryList(sn);
    }
    return respond();
}

std::string PluginZUZU::deleteBackupFolder(QList<QVariant> params, int& code,
                                           std::string& message) {
    if (params.isEmpty()) {
        return refuseQuery(code, message, plugincode::kTooFewParams,
                           "deleteBackupFolder require at list one argument");
    }
    const std::optional<int> id = numberOf(params[0], kBackupIds);
    // A value that is no id must not delete the entry it happens to convert to.
    if (!id) {
        return refuseQuery(code, message, plugincode::kWrongParamType,
                           "param1 Type:" + typeNameOf(params[0]));
    }
    // backupPassRunning is read outside the lock, while backupStatus is read under
    // backupStateMutex. Either one marking a running pass refuses the delete, and code and message
    // are left untouched.
    bool running = backupPassRunning;
    {
        std::lock_guard<std::mutex> lock(backupStateMutex);
        running = running || backupStatus == 1;
    }
    if (running) {
        return compactJson(QJsonObject{{"ErrorCode", 1},
                                       {"errorMsg", "not allow delete on running backup status"}});
    }
    const bool removed = backupList->removeItem(*id);
    // The reply is 0 only when the id was found and removed.
    return compactJson(QJsonObject{{"ErrorCode", removed ? 0 : 1}, {"errorMsg", "delete Fail"}});
}

std::string PluginZUZU::getBackupFolderList(QList<QVariant> params, int& code,
                                            std::string& message) {
    // The empty case sets code and message directly and returns an empty reply instead of using
    // refuseQuery.
    if (params.isEmpty()) {
        code = plugincode::kTooFewParams;
        message = "getBackupFolderList require at list one argument";
        return {};
    }
    if (!isText(params[0])) {
        return refuseQuery(code, message, plugincode::kWrongParamType,
                           "param1 Type:" + typeNameOf(params[0]));
    }
    // The text parameter is the drive serial whose list is returned.
    return backupList->getListJson(params[0].toString().toStdString());
}
