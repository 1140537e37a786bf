#include "tool_start.h"

#include <cerrno>
#include <cstring>

#include "device_errors.h"
#include "device_failure.h"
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

platform::Status Start(const fs::path& tool, const char* which) {
    errno = 0;
    if (!platform::process::startDetached({tool.string()})) {
        return DeviceFailure(kToolNotFound, "openVaultora: %s %s could not be started: %s", which,
                             tool.c_str(), std::strerror(errno));
    }
    TraceLog(kTraceProgress, "openVaultora: started %s %s\n", which, tool.c_str());
    return platform::Status::success();
}

}  // namespace

platform::Status ToolStartOperation::Run(int physicalNumber) const {
    // The drive's copy lies on an image without Rock Ridge, so it carries no
    // permission bits: the system may show it not executable, or mount the
    // area noexec. Then the installed copy starts in its place, and the
    // drive's refusal stays on the trace.
    const fs::path onDrive = FindVaultoraOnDrive(physicalNumber);
    if (!onDrive.empty()) {
        const platform::Status started = Start(onDrive, "the drive's copy");
        if (started) return started;
        TraceFailure(started);
    }
    const fs::path installed = InstalledToolPath();
    std::error_code ec;
    if (installed.empty() || !fs::is_regular_file(installed, ec)) {
        return DeviceFailure(kToolNotFound, "openVaultora: no %s to start on drive %d nor in %s",
                             kToolProgramName, physicalNumber, kToolFolder);
    }
    return Start(installed, "the installed copy");
}
