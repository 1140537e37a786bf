// INI files with the semantics of the Windows private-profile functions:
// case-insensitive sections and keys, defaults, the caller's length cap, and
// every other line (comments, blank lines, other keys) kept on write.
// A file is read only when it is a regular file of at most 1 MiB (a leading
// UTF-8 byte-order mark is skipped, and kept on write); any other file there
// reads as empty and is never replaced or edited.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes/export.h"

namespace platform::profile {

// The largest settings file read: a settings file is a few kilobytes, and
// anything past this is not one.
inline constexpr size_t kMaxFileBytes = size_t{1} << 20;

// Value of key in section, or def when the file, section or key is missing.
// A cap (in bytes, counting the terminator the Windows call would write)
// truncates the answer to cap - 1 bytes; 0 means no cap. Surrounding blanks
// and one pair of matching quotes around the value are removed.
OUR_PLATFORM_API std::string getString(const std::filesystem::path& file, std::string_view section,
                                       std::string_view key, std::string_view def, size_t cap = 0);

// Leading decimal integer of the value (optional sign); def when the key is
// missing; 0 when the value has no leading digits.
OUR_PLATFORM_API int getInt(const std::filesystem::path& file, std::string_view section,
                            std::string_view key, int def);

// Key names of a section, in file order.
OUR_PLATFORM_API std::vector<std::string> keys(const std::filesystem::path& file,
                                               std::string_view section);

// Section names, in file order.
OUR_PLATFORM_API std::vector<std::string> sectionNames(const std::filesystem::path& file);
// The same from the text of a file already read.
OUR_PLATFORM_API std::vector<std::string> sectionNamesInText(std::string_view text);

// The key lines of a section in file order, each split at its first '=' (key
// and value trimmed, quotes kept). Lines without '=' and comments are passed
// over; a key written twice comes twice.
struct Entry {
    std::string key;
    std::string value;
};
OUR_PLATFORM_API std::vector<Entry> sectionEntries(const std::filesystem::path& file,
                                                   std::string_view section);
// The same from the text of a file already read.
OUR_PLATFORM_API std::vector<Entry> sectionEntriesInText(std::string_view text,
                                                         std::string_view section);

// Sets key = value in section; a missing file or section is created. The file
// is written whole (temporary file + rename). New files get newFileMode;
// existing files keep theirs. False, and nothing written, for what would not
// read back as written: a line break anywhere, "]" in the section, "=" in the
// key, a key that starts like a comment or a section; and for a refused file.
OUR_PLATFORM_API bool writeString(const std::filesystem::path& file, std::string_view section,
                                  std::string_view key, std::string_view value,
                                  mode_t newFileMode = 0644);

// Removes a key, or with key == nullopt the whole section. False when the
// file is there but refused, or cannot be written.
OUR_PLATFORM_API bool erase(const std::filesystem::path& file, std::string_view section,
                            std::optional<std::string_view> key);

}  // namespace platform::profile
