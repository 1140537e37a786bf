// The CD-ROM area as the system shows it once the desktop has mounted it: when
// the area holds an ISO 9660 file system, the files of its root directory
// appear, read-only, in a folder of the drive ("cdrom-volume"), named as Linux
// names them (Rock Ridge names when present, else the ISO name in lower case
// without its ";1" version). Subdirectories are not shown.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "drive_core.h"

namespace drivesim::cdvolume {

inline constexpr const char* kFolder = "cdrom-volume";

struct IsoFile {
    std::string name;
    uint64_t offset = 0;  // bytes into the area
    uint64_t size = 0;
};

struct IsoRoot {
    std::string volumeId;  // trailing blanks removed
    std::vector<IsoFile> files;
};

// The root directory of the ISO 9660 file system in the area behind fd
// (areaBytes long); nullopt when there is none or it is damaged.
std::optional<IsoRoot> readIsoRoot(int fd, uint64_t areaBytes);

// The name Linux shows for an ISO 9660 identifier without Rock Ridge.
std::string linuxIsoName(const std::string& identifier);

struct Mounted {
    std::filesystem::path folder;
    std::string label;  // the volume identifier
};

// Brings the folder in line with the area (rebuilt only when the area image
// changed) and returns it; nullopt, with the folder removed, when the area
// holds no ISO 9660 file system. Call under the drive's lock.
std::optional<Mounted> sync(const DriveCore& core);

// After a write to the area: the next sync reads it again. Call under the
// drive's lock.
void forget(const DriveCore& core);

}  // namespace drivesim::cdvolume
