// Placing an extracted update over the installation: every file of the
// update is swapped in by rename, the replaced files are kept aside until all
// are in place, and a failure puts the installation back as it was.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/status.h"

namespace updater {

// Top-level files of the update that are never placed: the updater itself.
bool isSkippedTopLevelFile(const std::string& name);

// What the update will place, relative to source and destination: folders
// parent first, then files.
struct Placement {
    std::vector<std::filesystem::path> folders;
    std::vector<std::filesystem::path> files;
};

// Looks, changes nothing. Fails, with why, when the source is not a folder,
// holds something other than files and folders, or a target's kind differs
// from the update's (a file where a folder is, or the reverse). A top-level
// folder named reservedFolder (the work folder's own name) is refused too.
platform::Result<Placement> planPlacement(const std::filesystem::path& source,
                                          const std::filesystem::path& destination,
                                          const std::string& reservedFolder);

using RenameFunction = std::function<void(const std::filesystem::path& from,
                                          const std::filesystem::path& to, std::error_code& ec)>;

// Where a placement works.
struct PlacementFolders {
    std::filesystem::path source;       // the extracted update
    std::filesystem::path destination;  // the installation
    std::filesystem::path backup;       // replaced files until the update is whole
    std::filesystem::path journal;      // what the placement changes
};

struct PlaceHooks {
    RenameFunction rename;            // empty: the file system's rename
    std::function<void()> afterStep;  // after every change on disk; tests end the process there
    // Waits until what was written to the file system of a folder is on the
    // device; empty: the file system's own flush.
    std::function<bool(const std::filesystem::path&)> flush;
};

struct PlaceResult {
    platform::Status status;  // why the placement failed
    // After a failure: whether every change was undone.
    bool restored = false;
};

// Moves the planned files from source into destination. The extracted files
// and the journal are flushed to the device before the first change; replaced
// files go to the backup folder and are deleted once all files are in place
// and the journal says so. A failure undoes every change; what could not be
// undone stays recorded for recoverPlacement. A replaced file's executable
// bits carry over to its successor.
PlaceResult placeUpdate(const Placement& placement, const PlacementFolders& at,
                        const PlaceHooks& hooks = {});

struct Recovery {
    bool found = false;   // there was one to settle
    bool undone = false;  // it was undone (else finished)
};

// First thing at every start: settles a placement that a crash or a kill cut
// short. One whose journal says every file was in place is finished (the
// replaced files are deleted); any other is undone, which puts the
// installation back as it was. Safe to cut short and run again. On failure
// nothing more is touched: the backup folder may hold the only copy of
// replaced files. A failure says why: a placement is left half done.
platform::Result<Recovery> recoverPlacement(const PlacementFolders& at,
                                            const PlaceHooks& hooks = {});

}  // namespace updater
