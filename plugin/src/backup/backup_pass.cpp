// A backup pass: the page's list (or a drive's remembered pairs) checked and
// recorded, copied by the device library, and its outcome applied.
#include <json/value.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <exception>
#include <map>
#include <memory>

#include "InterfaceClass.h"
#include "answers/device_answers.h"
#include "answers/styled_json.h"
#include "base/plugin_codes.h"
#include "base/plugin_log.h"
#include "base/plugin_settings.h"
#include "object/plugin_zuzu.h"
#include "platform/file_tree.h"
#include "progress/progress_reporter.h"
#include "utility/folder_check.h"

namespace {

// The pass ends as soon as the device's answer is applied: every state goes to
// the page as a notification, and a wait would only hold the bar at 100 %
// (a short pass was stretched by 10 s, each failed item by 1 s more).
constexpr int64_t kStateNotifyEveryMs = 2000;
constexpr int kFirstDeviceError = 200000;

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

// What one pass shares with its progress callback (both on the pass's thread).
struct PassProgress {
    std::string serial;
    std::vector<BackupFolderItem> items;  // in list order
    std::vector<int> seenItemIds;         // as the device first reported them
    int64_t lastStateNotifyMs = 0;
};

// What the device library's copy of a pair passed over.
BackupFailures failuresOf(const Json::Value& element) {
    BackupFailures out;
    const Json::Value& failed = element.get("failed", Json::Value());
    if (!failed.isArray()) return out;
    for (const Json::Value& e : failed) {
        out.listed.push_back({jsonText(e, "path"), jsonText(e, "reason")});
    }
    const std::optional<int> count = jsonInt(element, "failedCount");
    out.count = std::max(count.value_or(0), static_cast<int>(out.listed.size()));
    if (out.count > 0) {
        logWarning(QString("%1 files of %2 were not backed up")
                       .arg(out.count)
                       .arg(QString::fromStdString(jsonText(element, "source"))));
    }
    return out;
}

}  // namespace

int PluginZUZU::autoBackupFiles(QList<QVariant> params) {
    return runBackupPass(std::move(params));
}

int PluginZUZU::runBackupPass(QList<QVariant> params) {
    backupPassRunning = true;
    struct PassEnd {
        std::atomic<bool>& running;
        ~PassEnd() { running = false; }
    } passEnd{backupPassRunning};

    ProgressReporter report(ProcessType::DataMigration, *clock,
                            [this](const PluginProcessData& r) { emitRecord(r); });
    {
        std::lock_guard<std::mutex> lock(backupStateMutex);
        backupStatus = 1;
        backupCurrent = 0;
        backupTotal = 0;
        currentBackupItem = -1;
        finishCount = 0;
        backupItems.clear();
    }
    PassProgress pass;
    pass.serial = device ? device->getTargetSerialNumber() : std::string();
    const std::string& serial = pass.serial;

    // A pass that ends before the device library is asked.
    const auto refuse = [&](ProcessStatus status, int code, const std::string& notified,
                            const QVariant& extra = QVariant()) {
        report.refuse(status, code, extra);
        setBackupStatus(serial, 3);
        notifyUpdateBackupInfo(notified, code);
        return code;
    };
    if (params.isEmpty()) {
        return refuse(ProcessStatus::InvalidParamNum, plugincode::kTooFewParams, {});
    }
    if (!isText(params[0])) {
        return refuse(ProcessStatus::InvalidParamType, plugincode::kWrongParamType, {});
    }
    report.report(ProcessStatus::ProcessStart, 0, 100, 0);
    logInfo("Start AutoBackup Files");
    setBackupStatus(serial, 1);
    notifyUpdateBackupInfo(serial, 0);

    platform::Result<Json::Value> parsed = parsedJson(params[0].toString().toStdString());
    if (!parsed) {
        return refuse(ProcessStatus::ParseJsonError, plugincode::kUnexpectedAnswer, serial);
    }
    Json::Value list = std::move(parsed.value);
    if (!list.isArray()) list = Json::Value(Json::arrayValue);
    // The device library keeps the ids of no more items than this.
    if (list.size() > BackupFolderList::kMaxItemsPerDrive) {
        logCritical(QString("a backup pass runs at most %1 folders, not %2")
                        .arg(BackupFolderList::kMaxItemsPerDrive)
                        .arg(list.size()));
        return refuse(ProcessStatus::InvalidParamNum, plugincode::kTooManyBackupItems, serial);
    }

    int passCode = 0;
    // A missing folder refuses the whole pass; a pair the folder rules refuse
    // is reported and passed over, the others are copied.
    bool folderMissing = false;
    int firstRefusal = 0;
    Json::Value pathReport(Json::objectValue);
    pathReport["path"] = Json::Value(Json::arrayValue);
    std::vector<BackupPair> pairs;
    // What the rules judge is what is copied: each source and target is
    // opened at the path they judged, following no link, and the device
    // library copies from and into those descriptors (by their paths in
    // /proc), so a folder swapped for a link meanwhile is never followed.
    // Held until the copy is done.
    std::vector<std::unique_ptr<platform::Folder>> held;
    struct Opened {
        std::string source;  // where the device library copies from
        std::string target;  // and into
    };
    std::vector<Opened> openedPaths;     // by item
    std::map<int, Opened> openedByItem;  // the same by the items' ids, once they have them
    for (const Json::Value& element : list) {
        BackupFolderItem item;
        item.source = jsonText(element, "source");
        item.target = jsonText(element, "target");
        item.sn = serial;
        const bool zeroByte = item.source.find('\0') != std::string::npos ||
                              item.target.find('\0') != std::string::npos;
        bool haveSource = !zeroByte && checkPathExist(item.source);
        bool haveTarget = !zeroByte && checkPathExist(item.target);
        int refusal = zeroByte ? plugincode::kWrongParamType : 0;
        Opened opened;
        if (haveSource && haveTarget) {
            const std::filesystem::path source = foldercheck::resolved(item.source);
            const std::filesystem::path target = foldercheck::resolved(item.target);
            refusal = resolvedFolderRefusal(source, target).error;
            auto from = std::make_unique<platform::Folder>();
            auto into = std::make_unique<platform::Folder>();
            if (refusal == 0 && platform::Folder::openWithoutLinks(source, *from) != 0) {
                haveSource = false;  // no longer the folder judged
            } else if (refusal == 0 && platform::Folder::openWithoutLinks(target, *into) != 0) {
                haveTarget = false;
            } else if (refusal == 0) {
                opened = {from->pathWhileOpen().string(), into->pathWhileOpen().string()};
                held.push_back(std::move(from));
                held.push_back(std::move(into));
            }
        }
        openedPaths.push_back(opened);
        if (haveSource && haveTarget && refusal == 0) {
            item.status = -1;
        } else {
            folderMissing = folderMissing || refusal == 0;
            if (refusal != 0) {
                passCode = refusal;
                if (firstRefusal == 0) firstRefusal = refusal;
                item.errMsg = folderRefusalText(refusal);
                const bool targetsFault = refusal == foldercheck::kOffTheDrive ||
                                          (refusal == plugincode::kWrongParamType &&
                                           item.source.find('\0') == std::string::npos);
                pathReport["path"].append(targetsFault ? item.target : item.source);
            } else if (haveSource) {
                // On the drive and missing is a missing folder, not one off the drive.
                passCode = onSelectedDrive(item.target) ? plugincode::kBackupFolderMissing
                                                        : plugincode::kBackupTargetMissing;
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
            pathReport["status"] = passCode;
        }
        if (serial.empty()) logCritical("autoBackupFiles sn:");
        pairs.push_back(BackupPair{item.source, item.target, item.status, refusal != 0});
        pass.items.push_back(std::move(item));
    }
    const bool anyToCopy =
        std::any_of(pass.items.begin(), pass.items.end(),
                    [](const BackupFolderItem& item) { return item.status == -1; });
    const bool refusedWhole = passCode != 0 && (folderMissing || !anyToCopy);
    const std::optional<std::vector<int>> ids = backupList->addItems(serial, pairs);
    if (!ids) {
        logCritical(QString("drive %1 keeps no more than %2 backup folders")
                        .arg(QString::fromStdString(serial))
                        .arg(BackupFolderList::kMaxItemsPerDrive));
        return refuse(ProcessStatus::InvalidParamNum, plugincode::kTooManyBackupItems, serial);
    }
    for (size_t i = 0; i < pass.items.size(); ++i) {
        pass.items[i].id = (*ids)[i];
        if (!openedPaths[i].source.empty()) openedByItem[pass.items[i].id] = openedPaths[i];
    }
    backupList->save();
    // A pass that copies works through the pairs to copy alone.
    if (!refusedWhole) {
        pass.items.erase(
            std::remove_if(pass.items.begin(), pass.items.end(),
                           [](const BackupFolderItem& item) { return item.status != -1; }),
            pass.items.end());
    }
    {
        std::lock_guard<std::mutex> lock(backupStateMutex);
        backupItems = pass.items;
    }

    QJsonArray runList;
    for (const BackupFolderItem& item : pass.items) {
        runList.append(QJsonObject{{"ID", item.id},
                                   {"source", QString::fromStdString(item.source)},
                                   {"target", QString::fromStdString(item.target)},
                                   {"status", item.status},
                                   {"errMsg", QString::fromStdString(item.errMsg)}});
    }
    notifyUpdateHistoryList(serial);

    if (passCode != 0) {
        const std::string text = styledJson(pathReport);
        emit aysnNotifyChanged("BackupExpection", QString::fromStdString(text));
        logCritical("Backup Execption:" + QString::fromStdString(text));
    }
    if (refusedWhole) {
        // The pairs whose folders are there stay "not start": nothing was copied.
        refuse(ProcessStatus::InvalidFilePath, passCode, serial, QVariant(runList));
        notifyUpdateHistoryList(serial);
        return passCode;
    }
    passCode = 0;  // the copy's own, until the refusals are counted in at the end

    setBackupStatus(serial, 1);
    notifyUpdateBackupInfo(serial, 0);
    notifyUpdateHistoryList(serial);
    markOperationStarted();

    // The pairs the device library reports by id: the one it begins is being
    // copied, those it began before are through.
    const auto markItem = [this, &pass](int id, int status) {
        for (const BackupFolderItem& item : pass.items) {
            if (item.id != id) continue;
            backupList->setStatus(id, item.source, item.target, status);
            return;
        }
    };
    const auto progress = [&](int total, int done, int, int itemId) {
        const bool begun = std::find(pass.seenItemIds.begin(), pass.seenItemIds.end(), itemId) ==
                           pass.seenItemIds.end();
        if (begun) pass.seenItemIds.push_back(itemId);
        {
            std::lock_guard<std::mutex> lock(backupStateMutex);
            backupCurrent = done;
            backupTotal = total;
            backupStatus = 1;
            backupStatusMap[serial] = 1;
            currentBackupItem = itemId;
            finishCount = static_cast<int>(pass.seenItemIds.size()) - 1;
        }
        if (begun) {
            markItem(itemId, -1);
            for (int earlier : pass.seenItemIds) {
                if (earlier != itemId) markItem(earlier, 0);
            }
            logWarning("notify update backup Info list ");
            notifyUpdateHistoryList(serial);
        }
        const int64_t now = clock->nowMs();
        if (now - pass.lastStateNotifyMs > kStateNotifyEveryMs) {
            notifyUpdateBackupInfo(serial, 0);
            pass.lastStateNotifyMs = now;
        }
    };

    logInfo("++++++++++++++Ready AutoBackupFiles++++++++++++++");
    std::string answer;
    if (device) {
        platform::Result<std::string> ran = deviceAnswer([&] {
            // The device library's own list also says where each pair was opened.
            QJsonArray deviceList = runList;
            for (int i = 0; i < deviceList.size(); ++i) {
                QJsonObject entry = deviceList[i].toObject();
                const auto opened = openedByItem.find(entry["ID"].toInt());
                if (opened == openedByItem.end()) continue;
                entry["sourceOpened"] = QString::fromStdString(opened->second.source);
                entry["targetOpened"] = QString::fromStdString(opened->second.target);
                deviceList[i] = entry;
            }
            return device->autoBackupFiles(
                QJsonDocument(deviceList).toJson(QJsonDocument::Compact).toStdString(), progress);
        });
        if (!ran) logCritical(QString("Runtime Error : ") + ran.status.message.c_str());
        answer = std::move(ran.value);
    }

    {
        std::lock_guard<std::mutex> lock(backupStateMutex);
        finishCount = static_cast<int>(pass.seenItemIds.size());
    }
    QString seen;
    for (int id : pass.seenItemIds) seen += QString::number(id) + " | ";
    logInfo("Finsh Total Id List: " + seen);
    if (answer.empty()) passCode = plugincode::kUnexpectedAnswer;
    notifyUpdateBackupInfo(serial, passCode);

    passCode = parseAndUpdateBackupInfo(answer, serial);
    // The pairs refused before the copy came first.
    if (firstRefusal != 0) passCode = firstRefusal;
    notifyUpdateHistoryList(serial);
    setBackupStatus(serial, 2);
    notifyUpdateBackupInfo(serial, passCode);

    logWarning("manual backup disable auto backup");
    autoBackupEnabled = false;
    operationRunning = false;
    report.code = passCode;
    // A failed pass ends where its copy got to, not at 100.
    int percent = 100;
    if (passCode >= kFirstDeviceError) {
        std::lock_guard<std::mutex> lock(backupStateMutex);
        if (backupTotal > 0) {
            percent = static_cast<int>(
                std::min<int64_t>(100, int64_t(backupCurrent) * 100 / backupTotal));
        } else {
            percent = 0;
        }
    }
    report.report(ProcessStatus::ProcessFinished, percent, 100, 0);
    notifyUpdateBackupInfo(serial, passCode);
    return passCode;
}

int PluginZUZU::parseAndUpdateBackupInfo(const std::string& answer, const std::string& serial) {
    const platform::Result<Json::Value> parsed = parsedJson(answer);
    if (!parsed) {
        logCritical("parse result is fail: " + QString::fromStdString(answer));
        return plugincode::kUnexpectedAnswer;
    }
    const Json::Value& result = parsed.value;
    if (!result.isArray()) {
        logCritical("auto backup result is not array: " + QString::fromStdString(answer));
        return 0;
    }
    // The outcome belongs to the drive the pass began with, even when another
    // is selected by now.
    if (serial.empty()) logCritical("parseAndUpdateBackupInfo sn:");
    int passCode = 0;  // the first item that failed or was refused decides
    for (const Json::Value& element : result) {
        const std::string source = jsonText(element, "source");
        const std::string target = jsonText(element, "target");
        const std::optional<int> status = jsonInt(element, "status");
        if (!status) {
            logCritical("backup result without a status: " + QString::fromStdString(source));
            continue;
        }
        if (*status >= kFirstDeviceError) {
            if (passCode == 0) passCode = *status;
            setBackupStatus(serial, *status);
            logCritical(QString("backup status excption status: %1").arg(*status));
        } else if (*status != 0) {
            setBackupStatus(serial, 0);
            logInfo(QString("backup status exit status: %1").arg(*status));
        } else if (const platform::Status s =
                       writeRegistryValue(serial + "_backup", std::to_string(clock->epochMs()), {});
                   !s) {
            logCritical(QString("Save DiskScan History Time Fail Code: %1").arg(s.error));
        }
        const std::optional<int> id = jsonInt(element, "ID");
        if (!id || !backupList->setStatus(*id, source, target, *status, failuresOf(element))) {
            logWarning("backup result of a pair no longer remembered: " +
                       QString::fromStdString(source));
        }
    }
    backupList->save();
    return passCode;
}
