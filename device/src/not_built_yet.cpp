// Operations whose own files are not written yet. Each answers the failure code
// of its operation so that no caller mistakes it for a result; an operation's
// file replaces its stub here (delete the stub when adding the file).
#include "device_errors.h"
#include "device_result.h"
#include "disk_magican.h"
#include "trace_log.h"

namespace {
std::string notBuiltYet(const char* operation, int code) {
    TraceLog(kTraceError, "%s: not built yet\n", operation);
    return ErrorCodeResult(code);
}
}  // namespace

// --- system information, scan, migration, speed test ---
std::string DiskMagican::performanceTest(SpeedTestSettings, ProgressCallback) {
    return notBuiltYet("performanceTest", kSpeedProgramMissing);
}
