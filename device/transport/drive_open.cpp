// Opening disks and volumes through the platform storage service.
#include <cerrno>

#include "scsi_pass_through.h"

namespace sealcore {

// Opens disk number driveNumber for reading and writing; any openDisk failure becomes a null
// pointer, so its reason does not reach the caller.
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

// Unlike the openers, this passes the open's failure status through; otherwise it returns what
// remount reports on a volume opened just for this call.
platform::Status RemountVolume(const std::filesystem::path& root) {
    auto volume = platform::openVolume(root, platform::Access::ReadWrite);
    if (!volume) return volume.status;
    return volume.value->remount();
}

// An empty root fails with ENOENT before any open is tried.
platform::Status SetVolumeLabelAt(const std::string& root, const std::string& label) {
    if (root.empty()) return platform::Status::failure(ENOENT, "no volume to label");
    auto volume = platform::openVolume(root, platform::Access::ReadWrite);
    if (!volume) return volume.status;
    return volume.value->setVolumeLabel(label);
}

}  // namespace sealcore
