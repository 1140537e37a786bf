// The default backup folder per device name, "Config/DefaultFolder.cfg": one
// "name,folder" line per entry in name order.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "platform/status.h"

using DefaultFolderMap = std::map<std::string, std::string>;

// Empty when the file is missing; a failure with its reason when it is there
// but cannot be read. A line needs a name and a folder; a later line for a
// name replaces an earlier one.
platform::Result<DefaultFolderMap> readDefaultFolders(const std::filesystem::path& file);
// Writes the file whole (its folder made when missing); false when it cannot.
bool writeDefaultFolders(const std::filesystem::path& file, const DefaultFolderMap& folders);
