// Appending to shared text files (logs) from several processes at once.
#pragma once

#include <filesystem>
#include <string_view>

#include "bytes/export.h"

namespace platform {

// Opens the file for appending (creating it with mode 0600; an existing file
// that group or others may read is narrowed to that, where it is ours: a log
// is for its user only), writes data in a single write() and closes it. With O_APPEND the kernel
// places each write at the end as a whole, so lines of two processes never tear. Empty data only
// creates the file. False when it cannot be opened or written.
OUR_PLATFORM_API bool appendToFile(const std::filesystem::path& path, std::string_view data);

// True when the process's standard output is a terminal.
OUR_PLATFORM_API bool stdoutIsTerminal();

}  // namespace platform
