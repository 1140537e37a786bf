/*
 * Reads and writes the plugin's registry values and the "config" section of its ini file. Registry
 * values are capped as a 260-byte buffer would hold them, and write errors come back as
 * errno-style statuses.
 */
#include "base/plugin_settings.h"

#include <cerrno>
#include <cstdio>

#include "platform/profile.h"
#include "platform/registry.h"

namespace {

constexpr char kRegistryKey[] = "SOFTWARE\\Brevant";
constexpr char kConfigSection[] = "config";
constexpr size_t kValueBufferBytes = 260;

std::string keyPath(const std::string& subKey) {
    // An empty subKey names the plugin's base key itself.
    return subKey.empty() ? std::string(kRegistryKey) : std::string(kRegistryKey) + "\\" + subKey;
}

}  // namespace

std::string readRegistryValue(const std::string& valueName, const std::string& subKey) {
    std::string value =
        platform::registry::readString(keyPath(subKey), valueName).value_or(std::string());
    // The value was read into a zero-filled buffer of 260 bytes.
    value = value.substr(0, value.find('\0'));
    // A missing value reads as empty; a 300-character value comes back as 259 characters.
    if (value.size() >= kValueBufferBytes) value.resize(kValueBufferBytes - 1);
    return value;
}

platform::Status writeRegistryValue(const std::string& valueName, const std::string& value,
                                    const std::string& subKey) {
    // errno is cleared first so that a value left by earlier calls is not reported; EIO is used
    // when the failing call sets none.
    errno = 0;
    if (platform::registry::writeString(keyPath(subKey), valueName, value))
        return platform::Status::success();
    const int error = errno != 0 ? errno : EIO;
    std::printf("Cannot SetValue %s(%d)\n", valueName.c_str(), error);
    return platform::Status::failure(error);
}

int readConfigInt(const std::string& iniPath, const std::string& key, int defaultValue) {
    // Both readers use the same "config" section, and a missing key gives defaultValue.
    return platform::profile::getInt(iniPath, kConfigSection, key, defaultValue);
}

std::string readConfigString(const std::string& iniPath, const std::string& key,
                             const std::string& defaultValue) {
    return platform::profile::getString(iniPath, kConfigSection, key, defaultValue,
                                        kValueBufferBytes);
}

void writeConfigString(const std::string& iniPath, const std::string& key,
                       const std::string& value) {
    platform::profile::writeString(iniPath, kConfigSection, key, value);
}
