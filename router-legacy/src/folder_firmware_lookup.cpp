// The older build's firmware-upgrade lookup: the version the application's
// configuration expects for the drive, and a package file of that version in
// the installation's package folder, handed to the page where it lies.
#include <filesystem>
#include <optional>

#include "basalt/hesk_system.h"
#include "base/router_log.h"
#include "updates/local_firmware_lookup.h"
#include "updates/package_names.h"
#include "utility/files.h"
#include "utility/folder_check.h"

namespace fwlookup {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFunction = "ApiRouter::getUpgradeStatusFromLocal";

// Where a path leads with every link followed; empty when it does not exist.
fs::path resolved(const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    return ec ? fs::path() : real;
}

// path exists and, links followed, lies inside the installation.
bool staysInside(const fs::path& path, const fs::path& installation) {
    const fs::path real = resolved(path);
    const fs::path root = resolved(installation);
    return !real.empty() && !root.empty() && foldercheck::isInside(real, root);
}

// The package folder the setting names under the installation. Whoever can
// edit the settings file must not make the router hand out, as a firmware
// package, a file from elsewhere: an absolute path, a climb with ".." or a
// link out of the installation names no folder.
std::optional<fs::path> packageFolder(const fs::path& installation, std::string setting) {
    utility::toForwardSlashes(setting, false);
    const fs::path relative(setting);
    bool climbs = false;
    for (const fs::path& part : relative) climbs = climbs || part == "..";
    const fs::path folder = (installation / relative).lexically_normal();
    std::error_code ec;
    if (setting.empty() || relative.is_absolute() || climbs ||
        (fs::exists(folder, ec) && !staysInside(folder, installation))) {
        ROUTER_LOG(LOG_WARNING, kFunction, "Package Folder Refused: %s", setting.c_str());
        return std::nullopt;
    }
    return folder;
}

bool sameVersion(const std::string& a, const std::string& b) {
    return !fwpackage::isNewerVersion(a, b) && !fwpackage::isNewerVersion(b, a);
}

class FolderPackages : public LocalFirmwareLookup {
  public:
    int upgradeStatus(const std::string& firmwareVersion, const std::string& model,
                      const std::string& product, std::string& result,
                      std::string& message) override {
        // Read at every check: the settings library may have been told another folder.
        const CHeskSystem* settings = CHeskSystem::getHeskInstance();
        const std::string setting = settings->getPackagePath();
        const fs::path installation = settings->getAppPath();
        const std::string capacityKey = fwpackage::normalizeCapacityKey(model);
        const std::string editionCode = fwpackage::getEditionCode(product);
        const std::string expected = getLocalFWVersionByCap(capacityKey, editionCode);
        std::optional<Offer> offer;
        if (fwpackage::isNewerVersion(expected, firmwareVersion)) {
            if (const auto folder = packageFolder(installation, setting)) {
                offer = findPackage(*folder, installation, expected, capacityKey, editionCode);
            }
        }
        result = upgradeStatusText(firmwareVersion, offer);
        message.clear();
        return 0;
    }

    std::string offeredVersion(const std::string& capacityKey,
                               const std::string& editionCode) const override {
        return getLocalFWVersionByCap(capacityKey, editionCode);
    }

  private:
    // The first file of the folder itself, in name order, that is the
    // package of exactly that version for the capacity and edition.
    static std::optional<Offer> findPackage(const fs::path& folder, const fs::path& installation,
                                            const std::string& version,
                                            const std::string& capacityKey,
                                            const std::string& editionCode) {
        for (const utility::FileEntry& file : utility::listFiles(folder.string(), false)) {
            const auto package = fwpackage::parsePackageName(file.name);
            // A version contained in another ("V1.4.1" in "V1.4.10") is not it.
            if (!package || !fwpackage::packageFits(*package, capacityKey, editionCode) ||
                !sameVersion(package->version, version)) {
                continue;
            }
            if (!staysInside(file.fullName, installation)) {
                ROUTER_LOG(LOG_WARNING, kFunction, "Package Outside Installation Skipped: %s",
                           file.fullName.c_str());
                continue;
            }
            ROUTER_LOG(LOG_INFO, kFunction, "Detect New FW Version: %s, Path: %s", version.c_str(),
                       file.fullName.c_str());
            return Offer{version, package->capacity + "_" + package->productKey, file.fullName};
        }
        return std::nullopt;
    }
};

}  // namespace

std::unique_ptr<LocalFirmwareLookup> makeLocalFirmwareLookup() {
    return std::make_unique<FolderPackages>();
}

}  // namespace fwlookup
