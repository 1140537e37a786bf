// The directory synchronisation library's two exports: a one-way incremental
// copy of a folder tree, in a count pass and a copy pass, stoppable from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

// (total items, items done, remaining seconds, item id)
using SyncProgressCallback = std::function<void(int, int, int, int)>;

// Path and function objects cross the boundary, so both sides must be built
// against the same standard library.
extern "C" {

// Stores the low byte of status as the stop flag and returns it: 0 before a
// run, 1 to make a running pass end at its next directory entry.
char set_backupfile_status(int status);

// Count pass (countOnly): adds the files and folders of source that are missing
// or older in target to *totalItems, and the files' sizes to *totalBytes.
// Copy pass: copies them, creating folders, and reports progress. Returns 0
// when the pass went through or was stopped, else a Windows error code.
int syncDirectories(int itemId, const std::filesystem::path* source,
                    const std::filesystem::path* target, bool countOnly, int* totalItems,
                    uint64_t* totalBytes, SyncProgressCallback progress);
}
