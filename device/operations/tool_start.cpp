#include "tool_start.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "device/report/device_errors.h"
#include "device/report/device_failure.h"
#include "device/report/trace_log.h"
#include "device/tool/tool_instance.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace sealcore {

namespace fs = std::filesystem;

fs::path InstalledToolPath() {
    const fs::path folder = platform::programFolder();
    if (folder.empty()) return {};
    return folder / kToolFolder / kToolProgramName;
}

namespace {

// How a copy ended, as wait() tells it: an exit code, or 128 + the signal.
std::string EndText(int status) {
    if (status < 0) return "a status that was lost";
    std::string text = "status " + std::to_string(status);
    if (status == 127) text += " (the system's loader could not run it)";
    if (status > 128 && status < 128 + NSIG) {
        text +=
            " (128 + signal " + std::to_string(status - 128) + ": " + strsignal(status - 128) + ")";
    }
    return text;
}

}  // namespace

platform::Status ToolStartOperation::Start(const fs::path& tool, const char* which) const {
    errno = 0;
    const platform::process::WatchedStart started =
        platform::process::startDetached({tool.string()}, watch_);
    if (!started.started) {
        return DeviceFailure(kToolNotFound, "openVaultora: %s %s could not be started: %s", which,
                             tool.c_str(), std::strerror(errno));
    }
    // Ending with 0 says another copy runs: believed only while one holds
    // the tool's one-copy lock, else this copy opened nothing either.
    if (started.endedWith && (*started.endedWith != 0 || !ToolCopyRuns())) {
        return DeviceFailure(kToolNotFound, "openVaultora: %s %s ended at once, with %s%s", which,
                             tool.c_str(), EndText(*started.endedWith).c_str(),
                             *started.endedWith == 0 ? ", and no copy of it runs" : "");
    }
    TraceLog(kTraceProgress, "openVaultora: started %s %s%s\n", which, tool.c_str(),
             started.endedWith ? " (it ended at once with 0: a copy of it runs already)" : "");
    return platform::Status::success();
}

platform::Status ToolStartOperation::Run(int physicalNumber) const {
    // The drive's copy lies on an image without Rock Ridge, so it carries no
    // permission bits: the system may show it not executable, or mount the
    // area noexec; or it may be built for another system and end at once.
    // Then the installed copy starts in its place, and the drive's refusal
    // stays on the trace.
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

}  // namespace sealcore
