// Physical drive numbers of Linux disks: derived from the kernel's name, so
// every process gives a disk the same number while it stays attached.
#pragma once

#include <optional>
#include <string>

namespace platform::drive_numbers {

// sdX -> 0.., vdX -> 1000.., xvdX -> 2000.., nvmeCnN -> 3000 + 32*C + N-1,
// mmcblkN -> 5000 + N; nullopt for other names (partitions, loop, dm, sr, ...).
std::optional<int> fromKernelName(const std::string& name);

// The inverse; nullopt for numbers no name maps to.
std::optional<std::string> toKernelName(int number);

}  // namespace platform::drive_numbers
