// Where a folder for a backup may lie, measured against the selected drive:
// on it (check mode 1: a backup target), or off it and outside the system's
// own trees (check mode 2: a backup source). The folder picker of the router
// and the plugin's backup commands apply the same rules. Pure but for
// resolved(): the caller resolves the paths and reads the mount table.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "utility/export.h"

namespace foldercheck {

// The refusals, with the codes the page knows for them.
inline constexpr int kOnTheDrive = 300114;    // mode 2: on the selected drive, or a mount root
inline constexpr int kOffTheDrive = 300115;   // mode 1: not on the selected drive
inline constexpr int kSystemFolder = 300118;  // mode 2: in the system's own trees

// path is root itself or lies below it (whole path components; a trailing
// separator of either does not count).
OUR_UTILITY_API bool isInside(const std::filesystem::path& path, const std::filesystem::path& root);

// The system's own trees: choosing one of them, or a folder inside, is refused.
OUR_UTILITY_API const std::vector<std::filesystem::path>& systemTrees();

// The path as the file system has it: links followed as far as it exists,
// dots removed. A path that cannot be resolved stays as it is.
OUR_UTILITY_API std::filesystem::path resolved(const std::filesystem::path& path);

struct Facts {
    std::filesystem::path driveRoot;                  // the selected drive's first volume
    std::vector<std::filesystem::path> driveVolumes;  // all volumes of the selected drive
    std::vector<std::filesystem::path> mountPoints;   // every mount point of the system
};

struct Verdict {
    std::optional<int> refusal;      // the code, when the folder is refused
    std::vector<std::string> tried;  // mode 1: the roots tried beyond the first
};

// chosen and the facts' paths resolved by the caller.
OUR_UTILITY_API Verdict check(int mode, const std::filesystem::path& chosen, const Facts& facts);

}  // namespace foldercheck
