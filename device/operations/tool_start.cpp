#include "tool_start.h"

#include "device_errors.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "trace_log.h"

namespace fs = std::filesystem;

fs::path InstalledToolPath() {
    const fs::path folder = platform::programFolder();
    if (folder.empty()) return {};
    return folder / kToolFolder / kToolProgramName;
}

int ToolStartOperation::Run(int physicalNumber) const {
    fs::path tool = FindVaultoraOnDrive(physicalNumber);
    if (tool.empty()) {
        tool = InstalledToolPath();
        std::error_code ec;
        if (tool.empty() || !fs::is_regular_file(tool, ec)) {
            TraceLog(kTraceError, "openVaultora: no %s on drive %d nor in %s\n", kToolProgramName,
                     physicalNumber, kToolFolder);
            return kToolNotFound;
        }
    }
    if (!platform::process::startDetached({tool.string()})) {
        TraceLog(kTraceError, "openVaultora: %s could not be started\n", tool.c_str());
        return kToolNotFound;
    }
    return kDeviceOk;
}
