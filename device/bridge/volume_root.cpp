// DriveSession::FindVolumeRoot on the platform's disk enumeration.
#include "drive_session.h"
#include "platform/enumeration.h"

namespace sealcore {

std::string DriveSession::FindVolumeRoot(int physicalNumber) {
    if (physicalNumber < 0) return {};
    auto disks = platform::listDisks();
    if (!disks) return {};
    return FindVolumeRoot(physicalNumber, disks.value);
}

std::string DriveSession::FindVolumeRoot(int physicalNumber,
                                         const std::vector<platform::DiskInfo>& disks) {
    if (physicalNumber < 0) return {};
    for (const platform::DiskInfo& disk : disks) {
        if (disk.cdrom || disk.driveNumber != physicalNumber) continue;
        for (const platform::VolumeInfo& v : disk.volumes) {
            if (v.medium == platform::VolumeMedium::CdRom || v.mountPoint.empty()) continue;
            std::string root = v.mountPoint.string();
            if (root.back() != '/') root += '/';
            return root;
        }
    }
    return {};
}

}  // namespace sealcore
