// The Windows error codes the exports answer, for the errno values the walk meets.
#pragma once

namespace dirsync {

// Windows error code for an errno value (never 0).
int windowsErrorFor(int err, bool aboutFile);

}  // namespace dirsync
