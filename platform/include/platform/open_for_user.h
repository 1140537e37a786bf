// Shows a folder or a file to the user in their desktop's own program.
#pragma once

#include <filesystem>

namespace platform {

// Hands the path to xdg-open (as an argument, never through a shell);
// false when the path does not exist or the opener cannot be started.
bool openForUser(const std::filesystem::path& path);

}  // namespace platform
