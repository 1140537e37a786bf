#include "tool_start.h"

#include <cerrno>
#include <cstring>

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

namespace {

bool Start(const fs::path& tool, const char* which) {
    errno = 0;
    if (!platform::process::startDetached({tool.string()})) {
        TraceLog(kTraceError, "openVaultora: %s %s could not be started: %s\n", which, tool.c_str(),
                 std::strerror(errno));
        return false;
    }
    TraceLog(kTraceProgress, "openVaultora: started %s %s\n", which, tool.c_str());
    return true;
}

}  // namespace

int ToolStartOperation::Run(int physicalNumber) const {
    // The drive's copy lies on an image without Rock Ridge, so it carries no
    // permission bits: the system may show it not executable, or mount the
    // area noexec. Then the installed copy starts in its place.
    const fs::path onDrive = FindVaultoraOnDrive(physicalNumber);
    if (!onDrive.empty() && Start(onDrive, "the drive's copy")) return kDeviceOk;
    const fs::path installed = InstalledToolPath();
    std::error_code ec;
    if (installed.empty() || !fs::is_regular_file(installed, ec)) {
        TraceLog(kTraceError, "openVaultora: no %s to start on drive %d nor in %s\n",
                 kToolProgramName, physicalNumber, kToolFolder);
        return kToolNotFound;
    }
    return Start(installed, "the installed copy") ? kDeviceOk : kToolNotFound;
}
