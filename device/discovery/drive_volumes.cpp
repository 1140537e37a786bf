/*
 * Answers volume questions for drives from the platform's disk listing. VolumesOf picks a drive's
 * mounted, non-CD-ROM volumes in list order. VolumeRoot and Whole bring mount points and callers'
 * roots to one form ending in '/', and the lookups compare those forms. The overloads that take a
 * disk list read nothing themselves; those that take only a number list the disks once per call.
 */
#include "drive_volumes.h"

#include "enum_usb.h"

namespace sealcore {

namespace {

// The mounted volumes of the drive, in the disk list's order.
std::vector<const platform::VolumeInfo*> VolumesOf(const std::vector<platform::DiskInfo>& disks,
                                                   int physicalNumber) {
    std::vector<const platform::VolumeInfo*> found;
    // Disks without a number carry a negative one; the guard keeps a negative request from
    // matching them.
    if (physicalNumber < 0) return found;
    for (const platform::DiskInfo& disk : disks) {
        if (disk.cdrom || disk.driveNumber != physicalNumber) continue;
        for (const platform::VolumeInfo& v : disk.volumes) {
            if (v.medium == platform::VolumeMedium::CdRom || v.mountPoint.empty()) continue;
            found.push_back(&v);
        }
    }
    return found;
}

// root as a volume's root is written: an absolute path with one '/' at the end.
std::string Whole(const std::string& root) {
    // "/media/x" and "/media/x/" both give "/media/x/", and "/" stays "/"; an empty or relative
    // root gives empty, which the callers take as no volume.
    if (root.empty() || root.front() != '/') return {};
    return root.back() == '/' ? root : root + '/';
}

}  // namespace

std::string VolumeRoot(const std::filesystem::path& mountPoint) {
    if (mountPoint.empty()) return {};
    std::string root = mountPoint.string();
    if (root.back() != '/') root += '/';
    return root;
}

std::string FirstVolumeRoot(int physicalNumber) {
    if (physicalNumber < 0) return {};
    const auto disks = platform::listDisks();
    return disks ? FirstVolumeRoot(physicalNumber, disks.value) : std::string();
}

std::string FirstVolumeRoot(int physicalNumber, const std::vector<platform::DiskInfo>& disks) {
    const auto volumes = VolumesOf(disks, physicalNumber);
    return volumes.empty() ? std::string() : VolumeRoot(volumes.front()->mountPoint);
}

std::string FirstVolumeRoot(const std::vector<UsbVolumeNode>& volumes) {
    for (const UsbVolumeNode& v : volumes) {
        if (v.driveType != kDriveCdRom && !v.root.empty()) return v.root;
    }
    return {};
}

std::string FirstCdRomRoot(const std::vector<UsbVolumeNode>& volumes) {
    for (const UsbVolumeNode& v : volumes) {
        if (v.driveType == kDriveCdRom && !v.root.empty()) return v.root;
    }
    return {};
}

int DriveOfVolumeRoot(const std::vector<platform::DiskInfo>& disks, const std::string& root) {
    for (const platform::DiskInfo& disk : disks) {
        // Disks are tried in list order and the first number that holds the root answers; a disk
        // without a number finds no volumes, so it never answers.
        if (VolumeAtRoot(disks, disk.driveNumber, root)) return disk.driveNumber;
    }
    return -1;
}

bool IsVolumeRoot(int physicalNumber, const std::string& root) {
    // Bad input is refused before the disks are listed.
    if (Whole(root).empty() || physicalNumber < 0) return false;
    const auto disks = platform::listDisks();
    return disks && VolumeAtRoot(disks.value, physicalNumber, root);
}

std::optional<platform::VolumeInfo> VolumeAtRoot(const std::vector<platform::DiskInfo>& disks,
                                                 int physicalNumber, const std::string& root) {
    const std::string wanted = Whole(root);
    if (wanted.empty()) return std::nullopt;
    for (const platform::VolumeInfo* v : VolumesOf(disks, physicalNumber)) {
        if (VolumeRoot(v->mountPoint) == wanted) return *v;
    }
    return std::nullopt;
}

}  // namespace sealcore
