// Where the encryption tool is started from: the copy on the selected drive's
// own CD-ROM area (the one the tool writes there itself), else the copy
// installed in "plugins" beside the running program. No other disc or stick
// is looked at, so no medium that merely carries the name gets to run.
#pragma once

#include <chrono>
#include <filesystem>

#include "device/tool/tool_volume.h"
#include "platform/status.h"

namespace sealcore {

inline constexpr const char* kToolFolder = "plugins";

// <program folder>/plugins/Vaultora; empty when the program folder is unknown.
std::filesystem::path InstalledToolPath();

class ToolStartOperation {
  public:
    // How long a started copy is watched: one that ends in that time did not
    // start (the system's loader refused it, a library or the display was
    // missing), unless it ended with 0 while a copy of the tool holds its
    // one-copy lock: that is the tool's own answer when a copy runs already.
    static constexpr std::chrono::milliseconds kWatch{2000};

    explicit ToolStartOperation(std::chrono::milliseconds watch = kWatch) : watch_(watch) {}

    // Starts the tool for the drive by its own path, without arguments and
    // without waiting for it to end (it finds the drive by itself); 200137
    // when no tool was found or no copy started.
    platform::Status Run(int physicalNumber) const;

  private:
    platform::Status Start(const std::filesystem::path& tool, const char* which) const;

    std::chrono::milliseconds watch_;
};

}  // namespace sealcore
