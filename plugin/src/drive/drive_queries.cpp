// The synchronous drive queries: each maps onto one device-library operation
// and hands its answer on mostly unchanged.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <exception>

#include "answers/device_answers.h"
#include "answers/query_answers.h"
#include "base/plugin_codes.h"
#include "base/plugin_log.h"
#include "base/plugin_settings.h"
#include "device/include/InterfaceClass.h"
#include "object/plugin_zuzu.h"

// code is set only on failure, and the answer is then empty.
std::string PluginZUZU::getVersion(QList<QVariant>, int& code, std::string&) {
    if (!device) {
        code = plugincode::kNoDevice;
        return {};
    }
    return device->getVersion();
}

// Reads the registry values "<serial>_diskScan_0" and "_1", the names diskScan writes after a
// successful scan. For example, serial "AB" gives "AB_diskScan_1". With no parameter the serial is
// empty, and a missing value gives an empty lastTime.
std::string PluginZUZU::getLatestDiskScanTime(QList<QVariant> params, int& code,
                                              std::string& message) {
    std::string serial;
    if (!params.isEmpty()) {
        if (!isText(params[0])) {
            return refuseQuery(code, message, plugincode::kWrongParamType,
                               "param1 Type:" + typeNameOf(params[0]));
        }
        serial = params[0].toString().toStdString();
    }
    QJsonArray times;
    for (int mode : {0, 1}) {
        const std::string value =
            readRegistryValue(serial + "_diskScan_" + std::to_string(mode), std::string());
        times.append(QJsonObject{{"mode", mode}, {"lastTime", QString::fromStdString(value)}});
    }
    message = "get disk scan time success";
    // Indented output, unlike the compactJson answers elsewhere.
    return QJsonDocument(times).toJson(QJsonDocument::Indented).toStdString();
}

std::string PluginZUZU::getLocalDiskInfo(QList<QVariant>, int& code, std::string& message) {
    if (!device) {
        code = plugincode::kNoDevice;
        return {};
    }
    message = "Query Disk Info Success";
    {
        // The cache is emptied before the query. While the query runs, getCacheDiskInfo sees an
        // empty list and checkDiskIsLocked treats the drive as locked, rather than either reading
        // a stale list.
        std::lock_guard<std::mutex> cache(diskListCacheMutex);
        diskListCache.clear();
    }
    // Lock order across the plugin is deviceMutex, then diskInfoMutex, then diskListCacheMutex.
    // The timer task takes the first two, and this method nests the cache lock inside
    // diskInfoMutex.
    std::lock_guard<std::mutex> lock(diskInfoMutex);
    platform::Result<std::string> listed = deviceAnswer([&] { return device->getLocalDiskInfo(); });
    // On failure the cache stays empty and diskInfoLoaded keeps its old value.
    if (!listed) {
        logCritical(QString("Runtime Error: ") + listed.status.message.c_str());
        return {};
    }
    std::string answer = std::move(listed.value);
    {
        std::lock_guard<std::mutex> cache(diskListCacheMutex);
        diskListCache = answer;
    }
    // From now on the timer task may start refreshing.
    diskInfoLoaded = true;
    return answer;
}

std::string PluginZUZU::getRefreshDiskInfo(QList<QVariant> params, int& code,
                                           std::string& message) {
    if (params.isEmpty()) {
        return refuseQuery(code, message, plugincode::kTooFewParams,
                           "get default folder require at list one argument");
    }
    // The drive number must be 0 or more.
    const std::optional<int> drive = numberOf(params[0], kDriveNumbers);
    if (!drive) {
        return refuseQuery(code, message, plugincode::kWrongParamType,
                           "param0 Type:" + typeNameOf(params[0]));
    }
    if (!device) {
        code = plugincode::kNoDevice;
        return {};
    }
    message = "Query Refresh Disk Info Success";
    std::lock_guard<std::mutex> lock(diskInfoMutex);
    platform::Result<std::string> refreshed =
        deviceAnswer([&] { return device->getRefreshDiskInfo(*drive); });
    // A failure is only logged. code stays untouched and the value is returned either way.
    if (!refreshed) logCritical(QString("Runtime Error: ") + refreshed.status.message.c_str());
    return std::move(refreshed.value);
}

// Makes no device call and returns text cached by the pool loaders. That is the whole-system info
// when nothing is selected, otherwise the info loaded after the last selection. It is empty until
// the loader finishes.
std::string PluginZUZU::getSystemInfo(QList<QVariant>, int& code, std::string& message) {
    if (!device) {
        code = plugincode::kNoDevice;
        return {};
    }
    std::lock_guard<std::mutex> lock(systemInfoMutex);
    message = "Query System Info Success";
    return (targetIndex == -1 ? systemInfo : targetSystemInfo).toLocal8Bit().toStdString();
}

std::string PluginZUZU::getSmartLogInfo(QList<QVariant> params, int& code, std::string& message) {
    if (params.size() < 2) {
        return refuseQuery(code, message, plugincode::kTooFewParams,
                           "getSmartLogInfo require at list two argument");
    }
    const std::optional<int> language = numberOf(params[0], kLanguageIds);
    // params[0] is the language and params[1] the mode (0 to 3). The device call takes the mode
    // first.
    const std::optional<int> mode = numberOf(params[1], kSmartModes);
    if (!language || !mode) {
        return refuseQuery(
            code, message, plugincode::kWrongParamType,
            "param1 Type:" + typeNameOf(params[0]) + "+" + "param2 Type:" + typeNameOf(params[1]));
    }
    // Without a device the answer is empty and code is left unset, unlike getVersion.
    if (!device) return {};
    logInfo(QString("SMART Log Language ID: %1 Mode:%2").arg(*language).arg(*mode));
    const std::string result = device->getSmartLogInfo(*mode, *language);
    // Non-JSON text, or text without "ErrorCode", counts as 0 and is handed back as success.
    const int resultCode = getErrorCodeFromResult(result);
    if (resultCode != 0) {
        message = "get smart log failed!";
        logCritical(QString("Get Smart Log ErrorCode: %1Info:%2")
                        .arg(resultCode)
                        .arg(QString::fromStdString(result)));
        code = resultCode;
        return {};
    }
    logDebug("Smart Info: " + QString::fromStdString(result));
    message = "Query SMART Info Success";
    return result;
}

std::string PluginZUZU::LoginDisk(QList<QVariant> params, int& code, std::string& message) {
    if (params.isEmpty()) {
        return refuseQuery(code, message, plugincode::kTooFewParams,
                           "LoginDisk require at list one argument");
    }
    if (!isText(params[0])) {
        return refuseQuery(code, message, plugincode::kWrongParamType,
                           "param1 Type:" + typeNameOf(params[0]));
    }
    if (!device) return {};
    // The password itself never reaches the log.
    logInfo("Longin Disk Password:");
    message = "Query Login Info Success";
    std::string password = params[0].toString().toLocal8Bit().toStdString();
    std::string answer = device->loginDisk(password);
    // Zeroes this local copy once the answer is in hand.
    std::fill(password.begin(), password.end(), '\0');
    return answer;
}

// code is never set here.
std::string PluginZUZU::getDiskStatus(QList<QVariant>, int&, std::string& message) {
    if (!device) return {};
    message = "Query Login Info Success";
    return device->getDiskStatus();
}

std::string PluginZUZU::modedifyDevName(QList<QVariant> params, int& code, std::string& message) {
    if (params.isEmpty()) {
        return refuseQuery(code, message, plugincode::kTooFewParams,
                           "modedifyDevName require at list one argument");
    }
    if (!isText(params[0])) {
        return refuseQuery(code, message, plugincode::kWrongParamType,
                           "param1 Type:" + typeNameOf(params[0]));
    }
    if (!device) return {};
    const QString name = params[0].toString();
    logInfo("modedifyDevName : " + name);
    return device->modifyDevName(name.toLocal8Bit().toStdString());
}

std::string PluginZUZU::removeUsbDisk(QList<QVariant> params, int& code, std::string& message) {
    if (params.isEmpty()) {
        return refuseQuery(code, message, plugincode::kTooFewParams,
                           "removeUsbDisk require at list one argument");
    }
    const std::optional<int> number = numberOf(params[0], kDriveNumbers);
    if (!number) {
        return refuseQuery(code, message, plugincode::kWrongParamType,
                           "param1 Type:" + typeNameOf(params[0]));
    }
    if (!device) return {};
    logInfo(QString("Remove Disk Index :%1").arg(*number));
    const std::string answer = device->removeUsbDisk(*number);
    // The success message is set whatever the device answered.
    message = "Remove Disk Success";
    return answer;
}

std::string PluginZUZU::SetTargetPhysicalDisk(QList<QVariant> params, int& code,
                                              std::string& message) {
    if (params.isEmpty()) {
        return refuseQuery(code, message, plugincode::kTooFewParams,
                           "SetTargetPhysicalDisk require at list one argument");
    }
    const std::optional<int> chosen = numberOf(params[0], kDriveOrNone);
    if (!chosen) {
        return refuseQuery(code, message, plugincode::kWrongParamType,
                           "param1 Type:" + typeNameOf(params[0]));
    }
    const int number = *chosen;
    // targetIndex changes even when the device later refuses the selection. It is the empty
    // targetSerial below that keeps erase and firmware update refused in that case.
    targetIndex = number;
    logInfo(QString("Remove Disk Index :%1").arg(number));
    std::lock_guard<std::mutex> lock(selectionMutex);
    if (!device || number == -1) {
        targetSerial.clear();
        // responseSuccess answers {"ErrorCode":1}.
        return responseSuccess();
    }
    const std::string answer = device->setTargetPhysicalDisk(number);
    // A refused selection leaves the device library on its previous drive:
    // nothing destructive may follow until a selection succeeds.
    targetSerial = strictErrorCodeOf(answer) == 0 ? device->getTargetSerialNumber() : std::string();
    message = "Set TargetPhysical Disk Success";
    // Reloads the selected drive's system info in the background. Until that finishes,
    // getSystemInfo returns the previous text.
    threadPool.start([this] { threadLoadSystemInfo2(); });
    return answer;
}

std::string PluginZUZU::GetTargetPhysicalDisk(QList<QVariant>, int&, std::string&) {
    return compactJson(QJsonObject{{"targetIndex", targetIndex.load()}});
}

std::string PluginZUZU::getTargetPhysicalSN(QList<QVariant>, int&, std::string&) {
    // Asks the device directly instead of using the serial stored at selection.
    const std::string serial = device ? device->getTargetSerialNumber() : std::string();
    return compactJson(QJsonObject{{"targetSN", QString::fromLocal8Bit(serial.c_str())}});
}

std::string PluginZUZU::getCacheDiskInfo(QList<QVariant>, int&, std::string&) {
    // Empty while a getLocalDiskInfo query runs or after one failed.
    return driveListCopy();
}

std::string PluginZUZU::getDefaultPath(QList<QVariant>, int&, std::string&) {
    // Empty while no drive is selected.
    if (!device || targetIndex == -1) return {};
    return device->getDefaultPath();
}

std::string PluginZUZU::driveListCopy() {
    std::lock_guard<std::mutex> lock(diskListCacheMutex);
    return diskListCache;
}
