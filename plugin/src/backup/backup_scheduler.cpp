// The automatic backup: the 1-second tick that counts towards it, the pass on
// the plugin's own thread, its re-arm and the backup mode.
#include <json/value.h>

#include <cstdio>
#include <exception>

#include "answers/device_answers.h"
#include "answers/query_answers.h"
#include "answers/styled_json.h"
#include "base/flag_release.h"
#include "base/plugin_codes.h"
#include "base/plugin_log.h"
#include "base/plugin_settings.h"
#include "device/include/InterfaceClass.h"
#include "object/plugin_zuzu.h"

namespace {
// Seconds a selected, unlocked drive is there before its pairs are backed up.
constexpr int64_t kAutoBackupStartTicks = 20;
}  // namespace

void PluginZUZU::handleTimeout() {
    const std::string mode = readConfigString(configPath(), "backupMode", "0");
    if (mode == "1" && !operationRunning && !checkDiskIsLocked() && autoBackupEnabled) {
        std::lock_guard<std::mutex> lock(deviceMutex);
        const uint64_t count = ++autoBackupTicks;
        std::printf("run time auto backup count:%d\n", static_cast<int>(count));
    }
    // Drive arrivals and removals count too, so the mode is asked here as well:
    // twenty of them must not start a pass the user left to be run by hand.
    if (mode == "1" && static_cast<int64_t>(autoBackupTicks.load()) >= kAutoBackupStartTicks &&
        targetIndex != -1 && !autoBackupDone) {
        startAutoBackup();
    }
}

void PluginZUZU::startAutoBackup() {
    // The pass is a lengthy command like the others: it waits for a running one
    // (a manual pass among them), and the next tick tries again.
    bool idle = false;
    if (!lengthyCommandActive.compare_exchange_strong(idle, true)) return;
    if (isRunning()) {
        // The last pass has let go of the flag but its thread is still ending.
        lengthyCommandActive = false;
        return;
    }
    logWarning("*****************Auto Backup Start*****************");
    const std::string serial = device ? device->getTargetSerialNumber() : std::string();
    setBackupStatus(serial, 1);
    notifyUpdateBackupInfo(serial, 0);
    start();
}

void PluginZUZU::run() {
    // The claim the tick took for this pass.
    const FlagRelease release(lengthyCommandActive);
    if (!device || stopThreads) return;
    logInfo("*****************Auto Backup Thread Start*****************");
    const platform::Result<std::string> listed =
        deviceAnswer([&] { return device->getLocalDiskInfo(); });
    if (!listed) logCritical(QString("Runtime Error: ") + listed.status.message.c_str());
    autoBackupDone = true;
    const std::string serial = device->getTargetSerialNumber();
    const std::string history = backupList->getListJson(serial);
    logInfo("sn: " + QString::fromStdString(serial));
    logInfo("auto backup list info: " + QString::fromStdString(history));
    Json::Value flag(Json::objectValue);
    flag["flag"] = 1;
    emit aysnNotifyChanged("AutoBackupFiles", QString::fromStdString(styledJson(flag)));
    // The history's items carry more than the pass reads: only their folders.
    runBackupPass({QString::fromStdString(history)});
    logWarning("*****************Auto Backup Finished*****************");
}

std::string PluginZUZU::resetAutoBackupFile(QList<QVariant>, int&, std::string&) {
    {
        std::lock_guard<std::mutex> lock(deviceMutex);
        logInfo("Reset AutoBackupFile !!!!!");
        ++autoBackupTicks;
        autoBackupEnabled = true;
        autoBackupDone = false;
    }
    return responseSuccess();
}

std::string PluginZUZU::setBackupMode(QList<QVariant> params, int& code, std::string& message) {
    if (params.isEmpty()) {
        return refuseQuery(code, message, plugincode::kTooFewParams,
                           "setBackupMode require at list one argument");
    }
    if (!isText(params[0])) {
        return refuseQuery(code, message, plugincode::kWrongParamType,
                           "param1 Type:" + typeNameOf(params[0]));
    }
    const std::string mode = params[0].toString().toStdString();
    if (mode != "0" && mode != "1") {
        return refuseQuery(code, message, plugincode::kWrongParamType,
                           "setBackupMode takes \"0\" (manual) or \"1\" (automatic)");
    }
    writeConfigString(configPath(), "backupMode", mode);
    {
        std::lock_guard<std::mutex> lock(deviceMutex);
        autoBackupTicks = 0;
    }
    return compactJson(QJsonObject{{"ErrorCode", 0}});
}
