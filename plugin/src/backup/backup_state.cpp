// The backup state the page reads ("getBackupInfo", "getLatestBackupTime")
// and receives as "UpdateBackupInfo".
#include <QJsonDocument>

#include "answers/query_answers.h"
#include "base/plugin_codes.h"
#include "base/plugin_log.h"
#include "base/plugin_settings.h"
#include "device/include/InterfaceClass.h"
#include "object/plugin_zuzu.h"

void PluginZUZU::setBackupStatus(const std::string& serial, int status) {
    std::lock_guard<std::mutex> lock(backupStateMutex);
    backupStatus = status;
    backupStatusMap[serial] = status;
}

QJsonObject PluginZUZU::backupState(const std::string& serial, const int* code) {
    const std::string ini = configPath();
    std::string defaultPath = readConfigString(ini, "defaultFolder", "");
    // The query names the drive root only while the page has a drive selected.
    if (defaultPath.empty() && device && (code || targetIndex != -1)) {
        defaultPath = device->getDefaultPath();
    }
    QJsonObject state{
        {"lastTime", QString::fromStdString(readRegistryValue(serial + "_backup", {}))},
        {"defaultPath", QString::fromStdString(defaultPath)},
        {"backupMode", QString::fromStdString(readConfigString(ini, "backupMode", "0"))},
    };
    if (code) state["code"] = *code;

    bool known = false;
    {
        std::lock_guard<std::mutex> lock(backupStateMutex);
        const auto entry = backupStatusMap.find(serial);
        known = entry != backupStatusMap.end();
        state["backupStatus"] = known ? entry->second : 0;
        // A drive without a pass in this run has none to tell.
        const auto pass = backupPasses.find(serial);
        static const BackupPassCounts none;
        const BackupPassCounts& counts = pass != backupPasses.end() ? pass->second : none;
        state["backupTotal"] = counts.backupTotal;
        state["backupCurrent"] = counts.backupCurrent;
        state["finishCount"] = counts.finishCount;
        state["totalCount"] = static_cast<int>(counts.backupItems.size());
        state["currentBackupItem"] = counts.currentBackupItem;
        // The device reports the item it copies by its id.
        QString source, target;
        for (const BackupFolderItem& item : counts.backupItems) {
            if (item.id != counts.currentBackupItem) continue;
            source = QString::fromStdString(item.source);
            target = QString::fromStdString(item.target);
            break;
        }
        state["currentBackupSource"] = source;
        state["currentBackupTarget"] = target;
    }
    if (!known) logWarning("Find SN Error: " + QString::fromStdString(serial));
    return state;
}

// Emitted on the calling thread, as the pass's progress records are: a state
// posted to the GUI thread reached the page after records emitted later (the
// bar went back from the pass's end to its first file).
void PluginZUZU::notifyUpdateBackupInfo(const std::string& serial, int code) {
    emit aysnNotifyChanged("UpdateBackupInfo",
                           QString::fromUtf8(QJsonDocument(backupState(serial, &code)).toJson()));
}

std::string PluginZUZU::getBackupInfo(QList<QVariant> params, int& code, std::string& message) {
    std::string serial;
    if (params.isEmpty()) {
        logWarning("Recv Param Size is Empty!");
    } else if (!isText(params[0])) {
        return refuseQuery(code, message, plugincode::kWrongParamType,
                           "param1 Type:" + typeNameOf(params[0]));
    } else {
        serial = params[0].toString().toStdString();
    }
    const std::string answer = QJsonDocument(backupState(serial, nullptr)).toJson().toStdString();
    message = "get backup info success";
    return answer;
}
