/*
 * Holds the program's settings as one process-wide instance, backed by basalt.ini in the program
 * folder. Initialize re-reads that file path each time, then reloads the option record and the
 * package path. The package path is swapped under a mutex and copied out under it.
 * UpdateAppVersion writes directly to the file.
 */
#include "basalt/hesk_system.h"

#include "platform/paths.h"
#include "platform/profile.h"

namespace {
constexpr const char* kDefaultPackagePath = "pkg";
}  // namespace

CHeskSystem::CHeskSystem() : option_(settingsFile()), packagePath_(kDefaultPackagePath) {}

CHeskSystem* CHeskSystem::getHeskInstance() {
    // A function-local static: built on the first call, and every caller shares it.
    static CHeskSystem instance;
    return &instance;
}

std::filesystem::path CHeskSystem::settingsFile() {
    return platform::programFolder() / "basalt.ini";
}

int CHeskSystem::Initialize(int) {
    // The program folder may have been chosen after the first use (tests).
    const std::filesystem::path file = settingsFile();
    option_ = CHeskOption(file);
    std::string packagePath =
        platform::profile::getString(file, "Path", "packagePath", kDefaultPackagePath);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        packagePath_ = std::move(packagePath);
    }
    // 1 when Load fails, as with no file, while the defaults stay in place.
    return option_.Load() ? 0 : 1;
}

int CHeskSystem::Uninitialize(int) {
    return 0;
}

std::string CHeskSystem::getAppPath() const {
    // Appending an empty path adds the trailing separator: "/prog" becomes "/prog/".
    return (platform::programFolder() / "").string();
}

std::string CHeskSystem::getPackagePath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packagePath_;
}

std::string CHeskSystem::getSystemName() const {
    return platform::programFile().filename().string();
}

bool CHeskSystem::UpdateAppVersion(const std::string& appName, const std::string& version) {
    if (appName.empty()) return false;
    // 0600 leaves the file readable and writable by its owner alone.
    return platform::profile::writeString(settingsFile(), "version", appName, version, 0600);
}
