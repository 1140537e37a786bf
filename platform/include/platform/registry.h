// The current user's registry: values under backslash-separated key paths
// ("Software\\Maker\\Tool"), one INI file per key path under the config
// folder, written whole, mode 0600. Value names are case-insensitive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bytes/export.h"

namespace platform::registry {

OUR_PLATFORM_API std::optional<std::string> readString(std::string_view keyPath,
                                                       std::string_view name);
OUR_PLATFORM_API std::optional<uint32_t> readDword(std::string_view keyPath, std::string_view name);

OUR_PLATFORM_API bool writeString(std::string_view keyPath, std::string_view name,
                                  std::string_view value);
OUR_PLATFORM_API bool writeDword(std::string_view keyPath, std::string_view name, uint32_t value);

OUR_PLATFORM_API bool deleteValue(std::string_view keyPath, std::string_view name);

// File that holds a key path's values; empty for a path that is not valid
// (empty components, ".", "..", '/').
OUR_PLATFORM_API std::filesystem::path fileOf(std::string_view keyPath);

}  // namespace platform::registry
