// How far a lengthy operation of the library is: one callback type for all of
// them. The interface's three callback types (InterfaceClass.h) are turned
// into it where the service object takes them, and back where code beyond
// the library takes them (the vendor-command objects, the synchronisation
// library).
#pragma once

#include <functional>

#include "device/include/InterfaceClass.h"

namespace sealcore {

struct ProgressStep {
    int total = 100;      // 100, or a backup run's items in all
    int done = 0;         // percent, or items done
    int secondsLeft = 0;  // the surface scan and the backup run
    int itemId = 0;       // the backup run: the item being copied
};

using OperationProgress = std::function<void(const ProgressStep& step)>;

inline void ReportProgress(const OperationProgress& progress, const ProgressStep& step) {
    if (progress) progress(step);
}

// An empty callback gives an empty progress, and the other way round.
OperationProgress FromProgressCallback(ProgressCallback callback);  // (total, done)
OperationProgress FromScanCallback(ScanProgressCallback callback);  // + seconds left
OperationProgress FromSyncCallback(SyncProgressCallback callback);  // + item id
ProgressCallback ToProgressCallback(OperationProgress progress);
SyncProgressCallback ToSyncCallback(OperationProgress progress);

}  // namespace sealcore
