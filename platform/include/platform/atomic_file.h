// Whole-file writes: a temporary file beside the target, fsync, rename.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Replaces path with content. A reader sees the old file or the new one,
// never a part. mode applies to a new file; an existing file keeps its mode
// unless forceMode is set.
bool writeFileAtomic(const std::filesystem::path& path, std::string_view content,
                     mode_t mode = 0644, bool forceMode = false);

// Whole content of a file; nullopt when it cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& path);

}  // namespace platform
