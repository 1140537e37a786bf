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

// --- unlock, rename, eject, tool start ---
std::string DiskMagican::removeUsbDisk(int) { return notBuiltYet("removeUsbDisk", kEjectFailed); }
std::string DiskMagican::loginDisk(std::string) {
    if (!selectedEntry()) return ErrorCodeResult(kNoDriveSelected);
    return notBuiltYet("loginDisk", kSessionOpenFailed);
}
std::string DiskMagican::modifyDevName(std::string) {
    if (!selectedEntry()) return ErrorCodeResult(kNoDriveSelected);
    return notBuiltYet("modifyDevName", kRenameFailed);
}
std::string DiskMagican::openVaultora(std::string) {
    if (!selectedEntry()) return ErrorCodeResult(kNoDriveSelected);
    return notBuiltYet("openVaultora", kToolNotFound);
}

// --- firmware update ---
std::string DiskMagican::updateFw(std::string, ProgressCallback) {
    if (!selectedEntry()) return ErrorCodeResult(kNoDriveSelected);
    return notBuiltYet("updateFw", kFirmwareUpdateFailed);
}

// --- system information, scan, migration, speed test ---
std::string DiskMagican::getSystemInfo(int) {
    TraceLog(kTraceError, "getSystemInfo: not built yet\n");
    return NullResult();
}
std::string DiskMagican::diskScan(int, ScanProgressCallback) {
    if (!selectedEntry()) return ErrorCodeResult(kNoDriveSelected);
    return notBuiltYet("diskScan", kScanWriteFailed);
}
std::string DiskMagican::migrateDisk(int, int, ProgressCallback) {
    return notBuiltYet("migrateDisk", kMigrateSourceOpenFailed);
}
std::string DiskMagican::performanceTest(SpeedTestSettings, ProgressCallback) {
    return notBuiltYet("performanceTest", kSpeedProgramMissing);
}
