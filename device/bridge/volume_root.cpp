// DriveSession::FindVolumeRoot and IsVolumeRoot on the platform's disk enumeration.
#include "drive_session.h"
#include "platform/enumeration.h"

namespace sealcore {

// A negative number answers empty without listing the disks; a listing that fails also answers
// empty.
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
        // The first mounted volume in list order wins, taken from a non-CD-ROM disk with this
        // number whose medium is not a CD-ROM; its mount point gets one '/' at the end.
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

bool DriveSession::IsVolumeRoot(int physicalNumber, const std::string& root) {
    std::string wanted = root;
    // A trailing '/' is dropped except from "/" itself, so "/media/x/" is compared as "/media/x"
    // against each mount point's exact text. An empty or relative root is refused before any
    // listing.
    if (wanted.size() > 1 && wanted.back() == '/') wanted.pop_back();
    if (wanted.empty() || wanted.front() != '/') return false;
    const auto disks = platform::listDisks();
    if (!disks) return false;
    for (const platform::DiskInfo& disk : disks.value) {
        if (disk.driveNumber != physicalNumber) continue;
        for (const platform::VolumeInfo& v : disk.volumes) {
            if (!v.mountPoint.empty() && v.mountPoint.string() == wanted) return true;
        }
    }
    return false;
}

}  // namespace sealcore
