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

// Whole content of a settings file that anyone may have put in its place: read
// only when it is a regular file of at most maxBytes, so a device, a FIFO or a
// huge file neither hangs nor exhausts the reader. On nullopt *error (when
// given) holds the errno: ENOENT missing, EINVAL not a regular file, EFBIG too
// large, or the open/read error.
std::optional<std::string> readRegularFile(const std::filesystem::path& path, size_t maxBytes,
                                           int* error = nullptr);

}  // namespace platform
