// The encryption tool on a drive's own CD-ROM area (the copy the tool writes
// there itself). Only that drive's CD-ROM volumes are looked at, so no other
// disc or stick that merely carries the name is taken for it.
#pragma once

#include <filesystem>

namespace sealcore {

inline constexpr const char* kToolProgramName = "Vaultora";

// The tool in a folder's root: a regular file of that name, or of that name
// in another case (a disc mounted without Rock Ridge shows its names in lower
// case). Links are not followed. Empty when there is none.
std::filesystem::path FindToolIn(const std::filesystem::path& folder);

// The tool on one of the CD-ROM volumes of the USB device that holds drive
// physicalNumber; empty when none.
std::filesystem::path FindVaultoraOnDrive(int physicalNumber);

}  // namespace sealcore
