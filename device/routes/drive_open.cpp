// Opening disks and volumes through the platform storage service.
#include "scsi_pass_through.h"

// Any failure from the platform service becomes nullptr, so callers only test the pointer; the
// disk is opened for reading and writing.
std::unique_ptr<platform::StorageDevice> OpenPhysicalDrive(int driveNumber) {
    auto opened = platform::openDisk(driveNumber, platform::Access::ReadWrite);
    if (!opened) return nullptr;
    return std::move(opened.value);
}

std::unique_ptr<platform::StorageDevice> OpenVolumeByRoot(const std::filesystem::path& root) {
    auto opened = platform::openVolume(root, platform::Access::ReadWrite);
    if (!opened) return nullptr;
    return std::move(opened.value);
}

// The volume handle lives only for this call: false when the volume can't be opened or when the
// remount reports failure.
bool RemountVolume(const std::filesystem::path& root) {
    auto volume = OpenVolumeByRoot(root);
    return volume && volume->remount().ok();
}

bool SetVolumeLabelAt(const std::string& root, const std::string& label) {
    // An empty root is refused before any open is tried.
    if (root.empty()) return false;
    auto volume = OpenVolumeByRoot(root);
    return volume && volume->setVolumeLabel(label).ok();
}
