// The encryption tool's one-copy lock: the named lock every running copy of
// the tool holds for its life. A second copy finds it held and ends at once
// with 0; the device library only looks whether someone holds it.
#pragma once

namespace sealcore {

inline constexpr const char* kToolInstanceLock = "Vaultora";

// True while a copy of the tool holds its one-copy lock. Looks by taking the
// lock without waiting and letting go of it at once.
bool ToolCopyRuns();

}  // namespace sealcore
