/*
 * Adapts the interface's callbacks to and from OperationProgress with lambdas that copy fields
 * between argument lists and a ProgressStep.
 */
#include "operation_progress.h"

namespace sealcore {

OperationProgress FromProgressCallback(ProgressCallback callback) {
    // An empty callback stays empty, so ReportProgress skips it instead of calling an empty
    // function.
    if (!callback) return {};
    return [callback = std::move(callback)](const ProgressStep& s) { callback(s.total, s.done); };
}

OperationProgress FromScanCallback(ScanProgressCallback callback) {
    if (!callback) return {};
    return [callback = std::move(callback)](const ProgressStep& s) {
        callback(s.total, s.done, s.secondsLeft);
    };
}

OperationProgress FromSyncCallback(SyncProgressCallback callback) {
    if (!callback) return {};
    return [callback = std::move(callback)](const ProgressStep& s) {
        callback(s.total, s.done, s.secondsLeft, s.itemId);
    };
}

ProgressCallback ToProgressCallback(OperationProgress progress) {
    if (!progress) return {};
    return [progress = std::move(progress)](int total, int done) {
        // The two-argument form cannot carry seconds left or an item id, so a call (100, 40)
        // becomes the step {100, 40, 0, 0}.
        progress(ProgressStep{total, done, 0, 0});
    };
}

SyncProgressCallback ToSyncCallback(OperationProgress progress) {
    if (!progress) return {};
    // All four fields pass through unchanged, so a sync step survives a round trip through
    // FromSyncCallback.
    return [progress = std::move(progress)](int total, int done, int secondsLeft, int itemId) {
        progress(ProgressStep{total, done, secondsLeft, itemId});
    };
}

}  // namespace sealcore
