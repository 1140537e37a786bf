// Shows a folder or a file to the user in their desktop's own program.
#pragma once

#include <chrono>
#include <filesystem>

#include "bytes/export.h"

namespace platform {

// Hands the path to xdg-open (as an argument, never through a shell) and
// waits up to answerWithin for its answer. False when the path does not
// exist, the opener cannot be started, or it ends in failure (no program
// for the path, the program failed). An opener still running by then has
// started a program that runs in its foreground: that counts as opened, and
// it is reaped in the background. Blocks: not for a UI thread.
OUR_PLATFORM_API bool openForUser(const std::filesystem::path& path,
                                  std::chrono::milliseconds answerWithin = std::chrono::seconds(5));

}  // namespace platform
