// The backup names of the dispatch tables (backup list and history, backup
// runs, the automatic scheduler, default folders). Until they are built they
// answer as a name outside the tables does.
#include "plugin_codes.h"
#include "plugin_zuzu.h"

namespace {

std::string notBuilt(int& code, std::string& message) {
    message = "error query command";
    code = plugincode::kNotACommand;
    return {};
}

}  // namespace

std::string PluginZUZU::getBackupInfo(QList<QVariant>, int& code, std::string& message) {
    return notBuilt(code, message);
}
std::string PluginZUZU::resetAutoBackupFile(QList<QVariant>, int& code, std::string& message) {
    return notBuilt(code, message);
}
std::string PluginZUZU::getBackupFolderList(QList<QVariant>, int& code, std::string& message) {
    return notBuilt(code, message);
}
std::string PluginZUZU::setBackupMode(QList<QVariant>, int& code, std::string& message) {
    return notBuilt(code, message);
}
std::string PluginZUZU::getDefaultBackupFolder(QList<QVariant>, int& code, std::string& message) {
    return notBuilt(code, message);
}
std::string PluginZUZU::setDefaultBackupFolder(QList<QVariant>, int& code, std::string& message) {
    return notBuilt(code, message);
}
std::string PluginZUZU::deleteBackupFolder(QList<QVariant>, int& code, std::string& message) {
    return notBuilt(code, message);
}
std::string PluginZUZU::addBackupInfo(QList<QVariant>, int& code, std::string& message) {
    return notBuilt(code, message);
}

int PluginZUZU::autoBackupFiles(QList<QVariant>) {
    return plugincode::kNotACommand;
}

void PluginZUZU::handleTimeout() {}

void PluginZUZU::run() {}
