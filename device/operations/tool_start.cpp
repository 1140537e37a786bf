// openVaultora: starts the encryption tool by its own path, without arguments
// and without waiting for it; it finds the drive by itself.
#include "tool_start.h"

#include "device_errors.h"
#include "device_result.h"
#include "disk_magican.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "trace_log.h"

namespace fs = std::filesystem;

fs::path InstalledToolPath() {
    const fs::path folder = platform::programFolder();
    if (folder.empty()) return {};
    return folder / kToolFolder / kToolProgramName;
}

std::string DiskMagican::openVaultora(std::string) {
    auto entry = selectedEntry();
    if (!entry) return ErrorCodeResult(kNoDriveSelected);
    fs::path tool = FindVaultoraOnDrive(entry->physicalNumber);
    if (tool.empty()) {
        tool = InstalledToolPath();
        std::error_code ec;
        if (tool.empty() || !fs::is_regular_file(tool, ec)) {
            TraceLog(kTraceError, "openVaultora: no %s on drive %d nor in %s\n", kToolProgramName,
                     entry->physicalNumber, kToolFolder);
            return ErrorCodeResult(kToolNotFound);
        }
    }
    if (!platform::process::startDetached({tool.string()})) {
        TraceLog(kTraceError, "openVaultora: %s could not be started\n", tool.c_str());
        return ErrorCodeResult(kToolNotFound);
    }
    return ErrorCodeResult(kDeviceOk);
}
