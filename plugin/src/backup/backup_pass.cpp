// A backup pass: the page's list (or a drive's remembered pairs) checked and
// remembered (backup_pass_plan.cpp), copied by the device library, and its
// outcome recorded.
#include <json/value.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <exception>
#include <map>
#include <memory>

#include "answers/device_answers.h"
#include "answers/styled_json.h"
#include "backup/backup_pass_plan.h"
#include "base/flag_release.h"
#include "base/plugin_codes.h"
#include "base/plugin_log.h"
#include "base/plugin_settings.h"
#include "device/include/InterfaceClass.h"
#include "object/plugin_zuzu.h"
#include "progress/progress_reporter.h"

namespace {

// The pass ends as soon as the device's answer is applied: every state goes to
// the page as a notification, and a wait would only hold the bar at 100 %
// (a short pass was stretched by 10 s, each failed item by 1 s more).
constexpr int64_t kStateNotifyEveryMs = 2000;
constexpr int kFirstDeviceError = 200000;

// "1 file or folder was", "2 files or folders were".
QString entriesWere(int n) {
    return n == 1 ? QString("1 file or folder was") : QString("%1 files or folders were").arg(n);
}

// What the device library's copy of a pair passed over, and where it ended.
BackupFailures failuresOf(const Json::Value& element) {
    BackupFailures out;
    const Json::Value& failed = element.get("failed", Json::Value());
    if (!failed.isArray()) return out;
    for (const Json::Value& e : failed) {
        out.listed.push_back({jsonText(e, "path"), jsonText(e, "reason")});
    }
    const std::optional<int> count = jsonInt(element, "failedCount");
    out.count = std::max(count.value_or(0), static_cast<int>(out.listed.size()));
    const QString source = QString::fromStdString(jsonText(element, "source"));
    // A pass that ended early names the entry it ended at last, and says how
    // much of its count it left; the entries before it were passed over.
    const std::optional<int> left = jsonInt(element, "leftCount");
    out.left = left;
    const bool ended = left && !out.listed.empty();
    const int passedOver = out.count - (ended ? 1 : 0);
    if (passedOver > 0) {
        logWarning(
            QString("%1 passed over in the backup of %2").arg(entriesWere(passedOver), source));
    }
    if (ended) {
        logWarning(
            QString("the backup of %1 ended at %2: %3 not backed up")
                .arg(source, QString::fromStdString(out.listed.back().path), entriesWere(*left)));
    }
    // Why, as the page and the history show it.
    for (const BackupFailures::Entry& e : out.listed) {
        logWarning(QString("not backed up: %1: %2")
                       .arg(QString::fromStdString(e.path), QString::fromStdString(e.reason)));
    }
    return out;
}

// The pairs a pass runs, as the page and the device library read them.
QJsonArray runListOf(const std::vector<BackupFolderItem>& items) {
    QJsonArray runList;
    for (const BackupFolderItem& item : items) {
        runList.append(QJsonObject{{"ID", item.id},
                                   {"source", QString::fromStdString(item.source)},
                                   {"target", QString::fromStdString(item.target)},
                                   {"status", item.status},
                                   {"errMsg", QString::fromStdString(item.errMsg)}});
    }
    return runList;
}

}  // namespace

int PluginZUZU::autoBackupFiles(QList<QVariant> params) {
    return runBackupPass(std::move(params));
}

int PluginZUZU::runBackupPass(QList<QVariant> params) {
    backupPassRunning = true;
    const FlagRelease passEnd(backupPassRunning);

    ProgressReporter report(ProcessType::DataMigration, *clock,
                            [this](const PluginProcessData& r) { emitRecord(r); });
    const std::string serial = device ? device->getTargetSerialNumber() : std::string();
    {
        std::lock_guard<std::mutex> lock(backupStateMutex);
        backupStatus = 1;
        backupPasses[serial] = BackupPassCounts();
    }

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

    BackupPassPlan plan;
    for (const Json::Value& element : list) checkBackupPair(element, serial, plan);
    plan.close();
    if (!rememberBackupPairs(plan, serial)) {
        return refuse(ProcessStatus::InvalidParamNum, plugincode::kTooManyBackupItems, serial);
    }
    const QJsonArray runList = runListOf(plan.items);
    notifyUpdateHistoryList(serial);

    if (plan.passCode != 0) {
        const std::string text = styledJson(plan.pathReport);
        emit aysnNotifyChanged("BackupExpection", QString::fromStdString(text));
        logCritical("Backup Execption:" + QString::fromStdString(text));
    }
    if (plan.refusedWhole) {
        // The pairs whose folders are there stay "not start": nothing was copied.
        refuse(ProcessStatus::InvalidFilePath, plan.passCode, serial, QVariant(runList));
        notifyUpdateHistoryList(serial);
        return plan.passCode;
    }

    setBackupStatus(serial, 1);
    notifyUpdateBackupInfo(serial, 0);
    notifyUpdateHistoryList(serial);
    const FlagRelease copying = markOperationStarted();
    const std::string answer = copyBackupPairs(plan, runList, serial);
    return recordBackupOutcome(report, answer, serial, plan.firstRefusal);
}

std::string PluginZUZU::copyBackupPairs(const BackupPassPlan& plan, const QJsonArray& runList,
                                        const std::string& serial) {
    std::vector<int> seenItemIds;  // as the device first reported them
    int64_t lastStateNotifyMs = 0;
    // The pairs the device library reports by id: the one it begins is being
    // copied, those it began before are through.
    const auto markItem = [this, &plan](int id, int status) {
        for (const BackupFolderItem& item : plan.items) {
            if (item.id != id) continue;
            backupList->setStatus(id, item.source, item.target, status);
            return;
        }
    };
    const auto progress = [&](int total, int done, int, int itemId) {
        const bool begun =
            std::find(seenItemIds.begin(), seenItemIds.end(), itemId) == seenItemIds.end();
        if (begun) seenItemIds.push_back(itemId);
        {
            std::lock_guard<std::mutex> lock(backupStateMutex);
            BackupPassCounts& counts = backupPasses[serial];
            counts.backupCurrent = done;
            counts.backupTotal = total;
            backupStatus = 1;
            backupStatusMap[serial] = 1;
            counts.currentBackupItem = itemId;
            counts.finishCount = static_cast<int>(seenItemIds.size()) - 1;
        }
        if (begun) {
            markItem(itemId, -1);
            for (int earlier : seenItemIds) {
                if (earlier != itemId) markItem(earlier, 0);
            }
            logWarning("notify update backup Info list ");
            notifyUpdateHistoryList(serial);
        }
        const int64_t now = clock->nowMs();
        if (now - lastStateNotifyMs > kStateNotifyEveryMs) {
            notifyUpdateBackupInfo(serial, 0);
            lastStateNotifyMs = now;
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
                const auto opened = plan.openedByItem.find(entry["ID"].toInt());
                if (opened == plan.openedByItem.end()) continue;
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
        backupPasses[serial].finishCount = static_cast<int>(seenItemIds.size());
    }
    QString seen;
    for (int id : seenItemIds) seen += QString::number(id) + " | ";
    logInfo("Finsh Total Id List: " + seen);
    return answer;
}

int PluginZUZU::recordBackupOutcome(ProgressReporter& report, const std::string& answer,
                                    const std::string& serial, int firstRefusal) {
    notifyUpdateBackupInfo(serial, answer.empty() ? plugincode::kUnexpectedAnswer : 0);

    int passCode = parseAndUpdateBackupInfo(answer, serial);
    // The pairs refused before the copy came first.
    if (firstRefusal != 0) passCode = firstRefusal;
    notifyUpdateHistoryList(serial);
    setBackupStatus(serial, 2);
    notifyUpdateBackupInfo(serial, passCode);

    logWarning("manual backup disable auto backup");
    autoBackupEnabled = false;
    report.code = passCode;
    // A failed pass ends where its copy got to, not at 100.
    int percent = 100;
    if (passCode >= kFirstDeviceError) {
        std::lock_guard<std::mutex> lock(backupStateMutex);
        const BackupPassCounts& counts = backupPasses[serial];
        if (counts.backupTotal > 0) {
            percent = static_cast<int>(
                std::min<int64_t>(100, int64_t(counts.backupCurrent) * 100 / counts.backupTotal));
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
