// Pushed messages (progress, plugin notifications, drive changes) and the
// window commands.
#include <QtDebug>

#include "basalt/hesk_system.h"
#include "base/router_json.h"
#include "base/router_log.h"
#include "hubwell/api_router.h"
#include "messages.h"
#include "router_private.h"

void ApiRouter::recMsgfromPlugin(PluginProcessData data) {
    // The debug line is written only when the stored debug option is exactly 1; the push itself
    // goes out in every case, under the record's event name.
    if (CHeskSystem::getHeskInstance()->getOption()->Getdebug() == 1) {
        ROUTER_LOG(LOG_DEBUG, "ApiRouter::recMsgfromPlugin",
                   "status:%d, type:%d code:%d, time:%s, remain:%d process:%d-->%d", data.status,
                   data.type, data.code, data.time.toStdString().c_str(), data.remain, data.percent,
                   data.total);
    }
    emit processMessageUpdated(data.event,
                               QString::fromStdString(routermsg::progressMessage(data)));
}

void ApiRouter::notifyMsgfromPlugin(QString type, QString message) {
    Json::Value datas;
    // When the plugin's text does not parse, message2Result returns before assigning, so datas
    // stays null and the page gets "datas": null.
    message2Result(message.toStdString(), datas, std::string());
    const QString time = d_->services.now().toString(routermsg::kTimeFormat);
    emit processMessageUpdated(
        "notifyChanged", QString::fromStdString(routermsg::pluginNotifyMessage(type, datas, time)));
}

int ApiRouter::getCurrentTargetId() {
    Json::Value answer;
    std::string message;
    // The command's code is not checked; an answer without targetIndex, including when the plugin
    // is unavailable and answer stays null, reads as 0.
    processCommand("getTargetPhysicalDisk", {}, answer, message);
    return routerjson::intMember(answer, "targetIndex", 0);
}

std::string ApiRouter::getCurrentTargetSN() {
    Json::Value answer;
    std::string message;
    processCommand("getTargetPhysicalSN", {}, answer, message);
    return routerjson::textMember(answer, "targetSN", "");
}

std::map<std::string, int> ApiRouter::getDiskPhysicalInfo() {
    Json::Value drives;
    std::string message;
    std::map<std::string, int> numbers;
    // A failed command or a non-array answer gives an empty map; drives with no serial are
    // skipped, and a repeated serial keeps the last number seen.
    if (processCommand("getLocalDiskInfo", {}, drives, message) != 0 || !drives.isArray()) {
        return numbers;
    }
    for (const Json::Value& drive : drives) {
        const std::string serial = routerjson::textMember(drive, "SerialNo", "");
        if (!serial.empty()) numbers[serial] = routerjson::intMember(drive, "PhysicalNumber", 0);
    }
    return numbers;
}

void ApiRouter::onWindowDeviceChange(int flag) {
    routermsg::DeviceChange change;
    change.flag = flag;
    // The plugin arms its automatic backup again for the new set of drives.
    InvokeSyncMethod("resetAutoBackupFile", {});
    // Only a removal looks for a lost selection; target and sn are read before
    // SetTargetPhysicalDisk clears the selection, so they still describe the drive that was
    // selected.
    if (flag == 0) {
        const int target = getCurrentTargetId();
        change.sn = getCurrentTargetSN();
        const std::map<std::string, int> listed = getDiskPhysicalInfo();
        // With no selection sn is empty, and getDiskPhysicalInfo skips empty serials, so that case
        // also counts as deselected.
        change.deselected = listed.find(change.sn) == listed.end();
        if (change.deselected) {
            InvokeSyncMethod("SetTargetPhysicalDisk", {-1});
            // The number the drive last had in a drive list; else the
            // selection's own (-1 when there was none).
            change.removeIndex =
                d_->physicalNumberOf(change.sn).value_or(change.sn.empty() ? -1 : target);
        }
    }
    const std::string text =
        routermsg::deviceNotifyMessage(change, d_->services.now().toString(routermsg::kTimeFormat));
    ROUTER_LOG(LOG_WARNING, "ApiRouter::onWindowDeviceChange", "Window Device Change: %s",
               text.c_str());
    emit processMessageUpdated("notifyChanged", QString::fromStdString(text));
}

// Every window handler below returns 0 and leaves datas and message untouched; the command goes
// out through invokeSystemCommand with the request's arguments.
int ApiRouter::emitWindowCommand(window_cmd command, const QVariantList& arguments) {
    emit invokeSystemCommand(command, arguments);
    return 0;
}

int ApiRouter::closeWindow(QString, QVariantList arguments, Json::Value&, std::string&) {
    return emitWindowCommand(CMD_CLOSE_WINDOW, arguments);
}

int ApiRouter::minimizeWindow(QString, QVariantList arguments, Json::Value&, std::string&) {
    return emitWindowCommand(CMD_MINIMIZE_WINDOW, arguments);
}

int ApiRouter::hideWindowSystemTray(QString, QVariantList arguments, Json::Value&, std::string&) {
    return emitWindowCommand(CMD_HIDE_WINDOW_SYSTEM_TRAY, arguments);
}

int ApiRouter::reloadWindow(QString, QVariantList arguments, Json::Value&, std::string&) {
    return emitWindowCommand(CMD_RELOAD_WINDOW, arguments);
}

int ApiRouter::launchAppUpgrade(QString, QVariantList arguments, Json::Value&, std::string&) {
    return emitWindowCommand(CMD_LAUNCH_APP_UPGRADE, arguments);
}
