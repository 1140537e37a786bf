// Folders the suite derives its files from: the program's own, temp, per-user config.
#pragma once

#include <filesystem>

#include "bytes/export.h"

namespace platform {

// Folder of the running program (/proc/self/exe). $OUR_PROGRAM_DIR overrides it,
// and setProgramFolder() overrides both (tests).
OUR_PLATFORM_API std::filesystem::path programFolder();
// Empty: back to the default.
OUR_PLATFORM_API void setProgramFolder(const std::filesystem::path& folder);

// The running program's executable file (/proc/self/exe); empty when unknown.
OUR_PLATFORM_API std::filesystem::path programFile();

// $TMPDIR, else /tmp.
OUR_PLATFORM_API std::filesystem::path tempFolder();

// $XDG_CONFIG_HOME, else ~/.config.
OUR_PLATFORM_API std::filesystem::path configFolder();

}  // namespace platform
