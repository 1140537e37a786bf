// Placing an extracted update over the installation: every file of the
// update is swapped in by rename, the replaced files are kept aside until all
// are in place, and a failure puts the installation back as it was.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace updater {

// Top-level files of the update that are never placed: the updater itself.
bool isSkippedTopLevelFile(const std::string& name);

// What the update will place, relative to source and destination: folders
// parent first, then files.
struct Placement {
    std::vector<std::filesystem::path> folders;
    std::vector<std::filesystem::path> files;
};

struct PlanResult {
    bool ok = false;
    std::string error;
    Placement placement;
};

// Looks, changes nothing. Fails when the source is not a folder, holds
// something other than files and folders, or a target's kind differs from
// the update's (a file where a folder is, or the reverse). A top-level folder
// named reservedFolder (the work folder's own name) is refused too.
PlanResult planPlacement(const std::filesystem::path& source,
                         const std::filesystem::path& destination,
                         const std::string& reservedFolder);

using RenameFunction = std::function<void(const std::filesystem::path& from,
                                          const std::filesystem::path& to, std::error_code& ec)>;

struct PlaceResult {
    bool ok = false;
    // After a failure: whether every change was undone.
    bool restored = false;
    std::string error;
};

// Moves the planned files from source into destination. Replaced files go to
// backupFolder (same file system) and are deleted once all files are in place.
// A replaced file's executable bits carry over to its successor.
PlaceResult placeUpdate(const Placement& placement, const std::filesystem::path& source,
                        const std::filesystem::path& destination,
                        const std::filesystem::path& backupFolder,
                        const RenameFunction& rename = {});

}  // namespace updater
