// The library's only exports, over its one process-wide state.
#include "dirsync/mirrorwell.h"
#include "tree_sync.h"

#define MIRRORWELL_EXPORT __attribute__((visibility("default")))

namespace {

// A function-local static, built on first use, so every export works on the same state.
dirsync::SyncState& processState() {
    static dirsync::SyncState state;
    return state;
}

}  // namespace

extern "C" MIRRORWELL_EXPORT char set_backupfile_status(int status) {
    // Only the low byte of status is kept, stored as the stop flag and answered.
    auto flag = static_cast<char>(status & 0xff);
    dirsync::SyncState& state = processState();
    // Clearing the flag opens a run; its estimate starts from its own first copy.
    if (flag == 0) state.startNs = dirsync::SyncState::kNotTaken;
    state.stop = flag;
    return flag;
}

extern "C" MIRRORWELL_EXPORT int syncDirectories(int itemId, const std::filesystem::path* source,
                                                 const std::filesystem::path* target,
                                                 bool countOnly, int* totalItems,
                                                 uint64_t* totalBytes,
                                                 SyncProgressCallback progress) {
    if (!source || !target) return 87;  // invalid parameter
    // The paths are dereferenced only after the null check above.
    return dirsync::syncTree(processState(), itemId, *source, *target, countOnly, totalItems,
                             totalBytes, progress);
}

extern "C" MIRRORWELL_EXPORT int syncSkippedEntries(std::vector<SyncSkippedEntry>* out) {
    const dirsync::SyncState& state = processState();
    // The list is copied only when out is given; the count is answered either way.
    if (out) *out = state.skipped;
    return state.skippedCount;
}
