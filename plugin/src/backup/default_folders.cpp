// The page's default backup folder per device name.
#include "InterfaceClass.h"
#include "answers/query_answers.h"
#include "base/plugin_codes.h"
#include "base/plugin_log.h"
#include "object/plugin_zuzu.h"

DefaultFolderMap PluginZUZU::loadDefaultFolderList() {
    return readDefaultFolders(programFolder / "Config" / "DefaultFolder.cfg");
}

void PluginZUZU::saveDefaultFoldList(DefaultFolderMap folders) {
    if (!writeDefaultFolders(programFolder / "Config" / "DefaultFolder.cfg", folders)) {
        logCritical("cannot write the default backup folders");
    }
}

std::string PluginZUZU::getDefaultBackupFolder(QList<QVariant> params, int& code,
                                               std::string& message) {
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
        std::lock_guard<std::mutex> lock(defaultFolderMutex);
        folders = loadDefaultFolderList();
    }
    const auto entry = folders.find(name);
    std::string folder;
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
    std::lock_guard<std::mutex> lock(defaultFolderMutex);
    DefaultFolderMap folders = loadDefaultFolderList();
    folders[name] = folder;
    saveDefaultFoldList(std::move(folders));
    return compactJson(QJsonObject{{"ErrorCode", 0}});
}
