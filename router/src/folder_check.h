// Where a folder chosen for a backup may lie, measured against the selected
// drive: on it (check mode 1: a backup target), or off it and outside the
// system's own trees (check mode 2: a backup source). Pure: the caller
// resolves the paths (symbolic links followed) and reads the mount table.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace foldercheck {

// path is root itself or lies below it (whole path components; a trailing
// separator of either does not count).
bool isInside(const std::filesystem::path& path, const std::filesystem::path& root);

// The system's own trees: choosing one of them, or a folder inside, is refused.
const std::vector<std::filesystem::path>& systemTrees();

struct Facts {
    std::filesystem::path driveRoot;                  // the selected drive's first volume
    std::vector<std::filesystem::path> driveVolumes;  // all volumes of the selected drive
    std::vector<std::filesystem::path> mountPoints;   // every mount point of the system
};

struct Verdict {
    std::optional<int> refusal;      // the code, when the folder is refused
    std::vector<std::string> tried;  // mode 1: the roots tried beyond the first
};

Verdict check(int mode, const std::filesystem::path& chosen, const Facts& facts);

}  // namespace foldercheck
