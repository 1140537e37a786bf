// Folders the suite derives its files from: the program's own, temp, per-user config.
#pragma once

#include <filesystem>

namespace platform {

// Folder of the running program (/proc/self/exe). $OUR_PROGRAM_DIR overrides it,
// and setProgramFolder() overrides both (tests).
std::filesystem::path programFolder();
void setProgramFolder(const std::filesystem::path& folder);  // empty = back to default

// The running program's executable file (/proc/self/exe); empty when unknown.
std::filesystem::path programFile();

// $TMPDIR, else /tmp.
std::filesystem::path tempFolder();

// $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path configFolder();

}  // namespace platform
