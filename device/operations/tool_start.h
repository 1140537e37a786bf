// Where the encryption tool is started from: the copy on the selected drive's
// own CD-ROM area (the one the tool writes there itself), else the copy
// installed in "plugins" beside the running program. No other disc or stick
// is looked at, so no medium that merely carries the name gets to run.
#pragma once

#include <filesystem>

#include "platform/status.h"
#include "tool_volume.h"

inline constexpr const char* kToolFolder = "plugins";

// <program folder>/plugins/Vaultora; empty when the program folder is unknown.
std::filesystem::path InstalledToolPath();

class ToolStartOperation {
  public:
    // Starts the tool for the drive by its own path, without arguments and
    // without waiting for it (it finds the drive by itself); 200137 when no
    // tool was found or it could not be started.
    platform::Status Run(int physicalNumber) const;
};
