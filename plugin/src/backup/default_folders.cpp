// The page's default backup folder per device name.
#include "answers/query_answers.h"
#include "base/plugin_codes.h"
#include "base/plugin_log.h"
#include "device/include/InterfaceClass.h"
#include "object/plugin_zuzu.h"

// The file lies in the Config directory under the program folder; a missing file reads as an empty
// map.
platform::Result<DefaultFolderMap> PluginZUZU::loadDefaultFolderList() {
    return readDefaultFolders(programFolder / "Config" / "DefaultFolder.cfg");
}

// Takes the map by value so the caller can move it in; a failed write is logged here and reported
// as false.
bool PluginZUZU::saveDefaultFoldList(DefaultFolderMap folders) {
    if (!writeDefaultFolders(programFolder / "Config" / "DefaultFolder.cfg", folders)) {
        logCritical("cannot write the default backup folders");
        return false;
    }
    return true;
}

std::string PluginZUZU::getDefaultBackupFolder(QList<QVariant> params, int& code,
                                               std::string& message) {
    // The name is required: unlike getBackupInfo, an empty parameter list is refused with
    // kTooFewParams.
    if (params.isEmpty()) {
        return refuseQuery(code, message, plugincode::kTooFewParams,
                           "getDefaultBackupFolder require at list one argument");
    }
    if (!isText(params[0])) {
        return refuseQuery(code, message, plugincode::kWrongParamType,
                           "param0 Type:" + typeNameOf(params[0]));
    }
    const std::string name = params[0].toString().toStdString();
    logInfo("Device Name: " + params[0].toString());
    DefaultFolderMap folders;
    {
        // This is the same lock setDefaultBackupFolder holds across its read and write, so this
        // read never lands between them.
        std::lock_guard<std::mutex> lock(defaultFolderMutex);
        platform::Result<DefaultFolderMap> read = loadDefaultFolderList();
        if (!read)
            logWarning("default backup folders: " + QString::fromStdString(read.status.message));
        // An unreadable file is only logged, not refused, so the query still answers.
        folders = std::move(read.value);
    }
    const auto entry = folders.find(name);
    std::string folder;
    // A stored folder wins; otherwise the device's default path is used, and with no device object
    // the answer is an empty string.
    if (entry != folders.end()) {
        folder = entry->second;
    } else if (device) {
        folder = device->getDefaultPath();
    }
    return compactJson(QJsonObject{{"defaultPath", QString::fromStdString(folder)}});
}

std::string PluginZUZU::setDefaultBackupFolder(QList<QVariant> params, int& code,
                                               std::string& message) {
    if (params.size() < 2) {
        return refuseQuery(code, message, plugincode::kTooFewParams,
                           "setDefaultBackupFolder require at list two argument");
    }
    if (!isText(params[0]) || !isText(params[1])) {
        return refuseQuery(
            code, message, plugincode::kWrongParamType,
            "param0 Type:" + typeNameOf(params[0]) + " param1 Type:" + typeNameOf(params[1]));
    }
    const std::string name = params[0].toString().toStdString();
    const std::string folder = params[1].toString().toStdString();
    logInfo("Device Name: " + params[0].toString() +
            " Backup Folder Path :" + params[1].toString());
    // Held across load, change and save, so two concurrent calls cannot each drop the other's name
    // when they write the file back.
    std::lock_guard<std::mutex> lock(defaultFolderMutex);
    platform::Result<DefaultFolderMap> folders = loadDefaultFolderList();
    if (!folders) {
        // The other names' folders are in the file still: it is not written over.
        logCritical("the default backup folders cannot be read, the file is kept as it is: " +
                    QString::fromStdString(folders.status.message));
        return compactJson(QJsonObject{{"ErrorCode", 1}});
    }
    // Setting a name again replaces its folder; the entries for every other name are written back
    // unchanged.
    folders.value[name] = folder;
    // As a backup pair's removal: a folder that was not stored is no success.
    const bool saved = saveDefaultFoldList(std::move(folders.value));
    // Both refusals after the parameter checks answer ErrorCode 1 and leave code and message
    // untouched, unlike the checks above.
    return compactJson(QJsonObject{{"ErrorCode", saved ? 0 : 1}});
}
