// The plugin's stored values: registry values under the current user's key
// "SOFTWARE\Brevant" (the platform registry store) and section "config" of the
// application's configuration file.
#pragma once

#include <string>

#include "platform/status.h"

// The value's text; empty when it cannot be read. subKey names a key below
// "SOFTWARE\Brevant" (empty: that key itself).
std::string readRegistryValue(const std::string& valueName, const std::string& subKey);
// Fails with the store's errno value (EIO when it gave none).
platform::Status writeRegistryValue(const std::string& valueName, const std::string& value,
                                    const std::string& subKey);

int readConfigInt(const std::string& iniPath, const std::string& key, int defaultValue);
// At most 259 bytes, as the Windows profile call with a 260-byte buffer.
std::string readConfigString(const std::string& iniPath, const std::string& key,
                             const std::string& defaultValue);
void writeConfigString(const std::string& iniPath, const std::string& key,
                       const std::string& value);
