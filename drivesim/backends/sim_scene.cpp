#include "sim_scene.h"

#include <cstring>

#include "drivesim/plug_watch.h"
#include "platform/keys.h"
#include "sim_backend.h"

namespace platform::sim {
namespace {

// The bridge firmware's constants as this process's keys settings file has them,
// so simulated drive and host libraries always agree.
drivesim::BridgeKeys keysOfThisProcess() {
    drivesim::BridgeKeys k;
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

// A simulated volume's medium: its drive, as long as it is not pulled.
class SimMedium final : public Medium {
  public:
    explicit SimMedium(std::shared_ptr<const drivesim::PlugWatch> watch)
        : watch_(std::move(watch)) {}
    bool present() const override { return watch_->present(); }

  private:
    std::shared_ptr<const drivesim::PlugWatch> watch_;
};

}  // namespace

std::unique_ptr<drivesim::Drive> openDrive(const std::filesystem::path& root,
                                           const std::string& name) {
    auto drive = drivesim::Drive::open(root, name);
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
    return "1-" + std::to_string(d.number);
}

}  // namespace platform::sim

namespace platform {

std::shared_ptr<const Medium> makeSimMedium(const std::filesystem::path& root,
                                            const std::filesystem::path& path) {
    auto watch = drivesim::PlugWatch::ofVolumePath(root, path);
    if (!watch) return nullptr;
    return std::make_shared<sim::SimMedium>(std::move(watch));
}

}  // namespace platform
