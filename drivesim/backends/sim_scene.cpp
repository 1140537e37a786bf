#include "sim_scene.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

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

// A simulated volume's medium: its drive, as long as it is not pulled, and
// the volume's own size and free space, counted as the drive list counts
// them, so no write lands past what the drive holds; with the file system it
// was made with, whose driver's refusals of names it keeps, as the volume is
// a folder of the host's.
class SimMedium final : public Medium {
  public:
    SimMedium(std::shared_ptr<const drivesim::PlugWatch> watch, std::filesystem::path volume,
              uint64_t sizeBytes, std::string fileSystem)
        : watch_(std::move(watch)),
          volume_(std::move(volume)),
          size_(sizeBytes),
          fileSystem_(std::move(fileSystem)) {}
    bool present() const override { return watch_->present(); }
    std::optional<MediumSpace> space() const override {
        const uint64_t used = drivesim::volumeBytesUsed(volume_, size_);
        return MediumSpace{size_, used < size_ ? size_ - used : 0};
    }
    bool roomFor(uint64_t fileBytes, uint64_t newBytes) const override {
        auto clusters = [](uint64_t bytes) {
            return (bytes + drivesim::kVolumeClusterBytes - 1) / drivesim::kVolumeClusterBytes;
        };
        const uint64_t more =
            (clusters(newBytes) - clusters(fileBytes)) * drivesim::kVolumeClusterBytes;
        return newBytes <= fileBytes || more <= space()->availableBytes;
    }
    std::string fileSystemType() const override { return fileSystem_; }
    int refusesName(std::string_view name) const override {
        return fileSystem_ == "exfat" || fileSystem_ == "vfat" ? refusedOnFat(name) : 0;
    }

  private:
    // As the Linux exFAT and FAT drivers judge a name (UTF-8 names): a
    // character below 0x20, one of " * : < > ? \ |, or bytes that are no
    // UTF-8 make the creation fail with EINVAL.
    static int refusedOnFat(std::string_view name) {
        size_t follow = 0;
        for (char c : name) {
            const auto b = static_cast<unsigned char>(c);
            if (follow > 0) {
                if ((b & 0xC0) != 0x80) return EINVAL;
                --follow;
                continue;
            }
            if (b < 0x20 || b > 0xF4 ||
                std::string_view("\"*:<>?\\|").find(c) != std::string_view::npos)
                return EINVAL;
            if (b >= 0xF0) {
                follow = 3;
            } else if (b >= 0xE0) {
                follow = 2;
            } else if (b >= 0xC2) {
                follow = 1;
            } else if (b >= 0x80) {
                return EINVAL;
            }
        }
        return follow == 0 ? 0 : EINVAL;
    }

    std::shared_ptr<const drivesim::PlugWatch> watch_;
    std::filesystem::path volume_;
    uint64_t size_;
    const std::string fileSystem_;
};

// Drive names by root and number, as the last scene load found them: numbers
// are stable, so opening a disk by number need not open every drive.
class NameMemo {
  public:
    void remember(const std::filesystem::path& root, int number, const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        names_[{root.string(), number}] = name;
    }
    std::string find(const std::filesystem::path& root, int number) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = names_.find({root.string(), number});
        return it == names_.end() ? std::string() : it->second;
    }

  private:
    std::mutex mutex_;
    std::map<std::pair<std::string, int>, std::string> names_;
};

NameMemo& nameMemo() {
    static NameMemo* memo = new NameMemo;  // never destroyed: used until the process ends
    return *memo;
}

// Drives opened for looks at the scene, by root and name, kept for the life
// of the process. Each is looked at, and handles are made from it, without
// the table's lock: a walk of a big volume holds up no open of another disk.
class OpenDrives {
  public:
    using Kept = std::shared_ptr<drivesim::Drive>;

    std::vector<drivesim::DriveInfo> look(const std::filesystem::path& root, bool measure) {
        const std::vector<std::string> names = drivesim::listDrives(root);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto& open = drives_[root.string()];
            for (auto it = open.begin(); it != open.end();) {
                bool listed = std::binary_search(names.begin(), names.end(), it->first);
                it = listed ? std::next(it) : open.erase(it);
            }
        }
        std::vector<drivesim::DriveInfo> infos;
        for (const auto& name : names) {
            Kept drive = kept(root, name);
            if (!drive) continue;  // being created or removed right now
            drivesim::DriveInfo info = drive->info(measure);
            if (info.name.empty()) {  // removed (and made again) since
                drive = kept(root, name, drive);
                if (!drive) continue;
                info = drive->info(measure);
            }
            nameMemo().remember(root, info.number, name);
            infos.push_back(std::move(info));
        }
        return infos;
    }

    // A new object on the drive root/name, sharing the files of the one kept
    // here, and its snapshot (without the volumes) in info; null when there
    // is no such drive. A kept drive whose folder has gone (removed, or
    // removed and made again) is replaced by the drive there now.
    std::unique_ptr<drivesim::Drive> another(const std::filesystem::path& root,
                                             const std::string& name, drivesim::DriveInfo& info) {
        Kept stale;
        for (int fresh = 0; fresh < 2; ++fresh) {
            Kept from = kept(root, name, stale);
            if (!from) return nullptr;
            std::unique_ptr<drivesim::Drive> drive = from->another();
            if (drive) {
                info = drive->plainInfo();
                if (!info.name.empty()) return drive;
            }
            stale = from;
        }
        return nullptr;
    }

  private:
    // The drive kept for root/name, opened now when none is kept or the one
    // kept is stale; null (and none kept) when it cannot be opened.
    Kept kept(const std::filesystem::path& root, const std::string& name,
              const Kept& stale = nullptr) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& open = drives_[root.string()];
        Kept& slot = open[name];
        if (!slot || slot == stale) slot = openDrive(root, name);
        Kept drive = slot;
        if (!drive) open.erase(name);
        return drive;
    }

    std::mutex mutex_;
    std::map<std::string, std::map<std::string, Kept>> drives_;
};

OpenDrives& openDrives() {
    static OpenDrives* drives = new OpenDrives;  // never destroyed, as the memo
    return *drives;
}

}  // namespace

std::unique_ptr<drivesim::Drive> openRememberedDrive(const std::filesystem::path& root, int number,
                                                     drivesim::DriveInfo& info) {
    const std::string name = nameMemo().find(root, number);
    if (name.empty()) return nullptr;
    auto drive = openKeptDrive(root, name, info);
    if (!drive || info.number != number) return nullptr;
    return drive;
}

std::unique_ptr<drivesim::Drive> openKeptDrive(const std::filesystem::path& root,
                                               const std::string& name, drivesim::DriveInfo& info) {
    return openDrives().another(root, name, info);
}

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
        nameMemo().remember(root, info.number, name);
        scene.push_back({std::move(drive), std::move(info)});
    }
    return scene;
}

std::vector<drivesim::DriveInfo> sceneInfo(const std::filesystem::path& root, bool measureVolumes) {
    return openDrives().look(root, measureVolumes);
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
    const std::string name = drivesim::driveOfVolumePath(root, path);
    if (name.empty()) return nullptr;
    auto watch = drivesim::PlugWatch::open(root / name);
    auto drive = sim::openDrive(root, name);
    if (!watch || !drive) return nullptr;
    const drivesim::DriveInfo info = drive->info(false);
    // The partition starts at 1 MiB and runs to the end of the drive.
    const uint64_t size =
        info.capacityBytes > sim::kPartitionOffset ? info.capacityBytes - sim::kPartitionOffset : 0;
    return std::make_shared<sim::SimMedium>(std::move(watch), drive->mountPoint(), size,
                                            info.fileSystem.value_or(std::string()));
}

}  // namespace platform
