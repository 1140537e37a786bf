/*
 * Reads and writes the tool's per-user settings under one registry key named after the tool and
 * the program file's base name. Every access first resolves that key, and each successful write
 * hands the backing file to the store user.
 */
#include "settings/app_registry.h"

#include "platform/paths.h"
#include "platform/registry.h"
#include "settings/text_format.h"
#include "uikit/global_manager.h"
#include "vaultora/store_user.h"

namespace vaultora {

AppRegistry& AppRegistry::Instance() {
    // Built once, on the first call, from the running program's file name.
    static AppRegistry instance(ProgramBaseName(platform::programFile()));
    return instance;
}

AppRegistry::AppRegistry(std::string programBaseName)
    : programBaseName_(std::move(programBaseName)) {}

std::optional<std::string> AppRegistry::OpenKey() const {
    if (toolName_.empty() || programBaseName_.empty()) return std::nullopt;
    std::string key = "software\\" + toolName_ + "\\" + programBaseName_;
    // A key whose backing file the platform cannot name counts as missing, so every read comes
    // back empty and every write fails.
    if (platform::registry::fileOf(key).empty()) return std::nullopt;
    return key;
}

bool AppRegistry::SetValue(std::string_view name, std::optional<std::string_view> text) {
    auto key = OpenKey();
    if (!key) return false;
    if (text) return Written(platform::registry::writeString(*key, name, *text));
    return Written(platform::registry::deleteValue(*key, name));
}

std::string AppRegistry::GetValue(std::string_view name) const {
    auto key = OpenKey();
    if (!key) return {};
    auto value = platform::registry::readString(*key, name).value_or(std::string());
    // A text stored with a zero inside ends there.
    return value.substr(0, value.find('\0'));
}

std::optional<uint32_t> AppRegistry::GetDword(std::string_view name) const {
    auto key = OpenKey();
    if (!key) return std::nullopt;
    return platform::registry::readDword(*key, name);
}

bool AppRegistry::SetDisclaimer() {
    auto key = OpenKey();
    return key && Written(platform::registry::writeDword(*key, "Disclaimer", 1));
}

bool AppRegistry::IsDisclaimerAccepted() const {
    // A missing or unreadable value reads as 0, so the agreement counts as not accepted.
    return GetDword("Disclaimer").value_or(0) != 0;
}

bool AppRegistry::Written(bool ok) const {
    // Run as root through sudo, the file belongs to the user it is kept for.
    if (ok) HandToStoreUser(platform::registry::fileOf(*OpenKey()));
    return ok;
}

std::string ProgramBaseName(const std::filesystem::path& programFile) {
    // stem drops the folder and only the last extension: "tool.tar.gz" gives "tool.tar".
    return programFile.stem().string();
}

QString GetUserUnlockText() {
    return FormatText(ui::GlobalManager::Instance().GetText("STRID_USER_UNLOCK"),
                      {QString::fromStdString(CurrentUserName())});
}

}  // namespace vaultora
