/*
 * Asks the directory sync library to stop its running pass; builds without that library return 1
 * directly.
 */
#include "sync_stop.h"

#ifdef SEALCORE_WITH_MIRRORWELL
#include "dirsync/mirrorwell.h"
#endif

namespace sealcore {

int32_t RequestSyncStop() {
#ifdef SEALCORE_WITH_MIRRORWELL
    return static_cast<int32_t>(set_backupfile_status(1));
#else
    return 1;
#endif
}

}  // namespace sealcore
