// What the simulated backends share: the drives under the simulator root,
// opened on the engine with the keys settings file of this process.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "drivesim/drive.h"

namespace platform::sim {

// Raw sectors of a data volume start here; the volume runs to the end of the disk.
inline constexpr uint64_t kPartitionOffset = 1u << 20;

struct SceneDrive {
    std::unique_ptr<drivesim::Drive> drive;
    drivesim::DriveInfo info;
};

// Every drive under root, attached or not, in name order.
// measureVolumes: tell each mounted volume's free space (walks its folder).
std::vector<SceneDrive> loadScene(const std::filesystem::path& root, bool measureVolumes = false);

// What loadScene tells of each drive, from drives this process keeps open:
// a drive's state is read again only when it changed since the last look.
std::vector<drivesim::DriveInfo> sceneInfo(const std::filesystem::path& root,
                                           bool measureVolumes = false);

// Opens one drive with the keys of this process's keys settings file.
std::unique_ptr<drivesim::Drive> openDrive(const std::filesystem::path& root,
                                           const std::string& name);

// The drive with this number as loadScene or sceneInfo last saw it, opened on
// the files this process keeps open for it (kept for the life of the process,
// opened again only when the drive's folder has gone); null when no drive was
// seen with it or the named drive answers another number now (the caller then
// looks through the whole scene).
// Opens the drive root/name on the files this process keeps open for it;
// info is its snapshot without the volumes (Drive::plainInfo). Null when
// there is no such drive.
std::unique_ptr<drivesim::Drive> openKeptDrive(const std::filesystem::path& root,
                                               const std::string& name, drivesim::DriveInfo& info);

std::unique_ptr<drivesim::Drive> openRememberedDrive(const std::filesystem::path& root, int number,
                                                     drivesim::DriveInfo& info);

// Names the backends give a drive's parts.
std::string diskDevice(const drivesim::DriveInfo& d);    // "NAME"
std::string cdromDevice(const drivesim::DriveInfo& d);   // "NAME/cdrom"
std::string volumeDevice(const drivesim::DriveInfo& d);  // "NAME/volume"
std::string usbDeviceId(const drivesim::DriveInfo& d);   // "1-N", N = its port

}  // namespace platform::sim
