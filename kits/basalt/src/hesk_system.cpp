#include "basalt/hesk_system.h"

#include "platform/paths.h"
#include "platform/profile.h"

CHeskSystem::CHeskSystem() : option_(settingsFile()) {}

CHeskSystem* CHeskSystem::getHeskInstance() {
    static CHeskSystem instance;
    return &instance;
}

std::filesystem::path CHeskSystem::settingsFile() {
    return platform::programFolder() / "basalt.ini";
}

int CHeskSystem::Initialize(int) {
    // The program folder may have been chosen after the first use (tests).
    option_ = CHeskOption(settingsFile());
    return option_.Load() ? 0 : 1;
}

int CHeskSystem::Uninitialize(int) {
    return 0;
}

std::string CHeskSystem::getAppPath() const {
    return (platform::programFolder() / "").string();
}

std::string CHeskSystem::getSystemName() const {
    return platform::programFile().filename().string();
}

bool CHeskSystem::UpdateAppVersion(const std::string& appName, const std::string& version) {
    if (appName.empty()) return false;
    return platform::profile::writeString(settingsFile(), "version", appName, version, 0600);
}
