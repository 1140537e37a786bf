/*
 * Opens the simulated drives under a root folder and gives each the bridge keys read from this
 * process's keys settings. It also names each drive's simulated disk, CD, volume and USB devices
 * after that drive.
 */
#include "sim_scene.h"

#include <cstring>

#include "platform/keys.h"

namespace platform::sim {
namespace {

// The bridge firmware's constants as this process's keys settings file has them,
// so simulated drive and host libraries always agree.
drivesim::BridgeKeys keysOfThisProcess() {
    drivesim::BridgeKeys k;
    // A bridge text key of any length other than 16 is left unset, as is a mask the keys reader
    // does not return.
    if (auto text = keys::text(keys::kBridgeTextKey); text && text->size() == 16) {
        drivesim::TeaKey key;
        std::memcpy(key.data(), text->data(), 16);
        k.bridgeTextKey = key;
    }
    if (auto bytes = keys::bytes(keys::kSecureChannelMask, 16)) {
        drivesim::TeaKey key;
        std::memcpy(key.data(), bytes->data(), 16);
        k.secureChannelMask = key;
    }
    return k;
}

}  // namespace

std::unique_ptr<drivesim::Drive> openDrive(const std::filesystem::path& root,
                                           const std::string& name) {
    auto drive = drivesim::Drive::open(root, name);
    // The function itself is handed over, not a key set, so the keys are read each time the drive
    // calls it.
    if (drive) drive->setKeysProvider(keysOfThisProcess);
    return drive;
}

std::vector<SceneDrive> loadScene(const std::filesystem::path& root, bool measureVolumes) {
    std::vector<SceneDrive> scene;
    for (const auto& name : drivesim::listDrives(root)) {
        auto drive = openDrive(root, name);
        if (!drive) continue;  // being created or removed right now
        drivesim::DriveInfo info = drive->info(measureVolumes);
        scene.push_back({std::move(drive), std::move(info)});
    }
    return scene;
}

std::string diskDevice(const drivesim::DriveInfo& d) {
    return d.name;
}
std::string cdromDevice(const drivesim::DriveInfo& d) {
    return d.name + "/cdrom";
}
std::string volumeDevice(const drivesim::DriveInfo& d) {
    return d.name + "/volume";
}
std::string usbDeviceId(const drivesim::DriveInfo& d) {
    // For example, drive number 3 gives "1-3".
    return "1-" + std::to_string(d.number);
}

}  // namespace platform::sim
