// The synchronisation walk behind the exports: one pass over one item's
// tree, on a state object of its own so tests can give it a clock and run
// independent walks. Its parts: the source folders' listings
// (source_listings.h) and the subfolders read ahead of the walk
// (look_ahead.h); what decides each entry (entry_facts.h); the count of a
// whole tree at once (parallel_count.h); the copies of a folder's files
// (folder_copies.h), handed on in the walk's order (copy_outcomes.h) and
// placed once their data is on the device (commit_queue.h).
#pragma once

#include <cstdint>
#include <filesystem>

#include "dirsync/mirrorwell.h"
#include "eta.h"
#include "sync_state.h"
#include "windows_error.h"

namespace dirsync {

int syncTree(SyncState& state, int itemId, const std::filesystem::path& source,
             const std::filesystem::path& target, bool countOnly, int* totalItems,
             uint64_t* totalBytes, const SyncProgressCallback& progress);

}  // namespace dirsync
