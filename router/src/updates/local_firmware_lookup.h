// The firmware-upgrade answer a router build gives from what it carries
// itself, without the update server. Each build links exactly one source set
// that defines makeLocalFirmwareLookup: this library's embedded packages, or
// the older build's package folder. Both answer with upgradeStatusText. Each
// shared library also compiles in its own firmware_members.cpp: the exported
// ApiRouter members of its lookup.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace fwlookup {

class LocalFirmwareLookup {
  public:
    virtual ~LocalFirmwareLookup() = default;
    // The UpgradeStatus text for the drive's firmware version, model and
    // product texts (UTF-8); result holds it, message is emptied. 0 always.
    virtual int upgradeStatus(const std::string& firmwareVersion, const std::string& model,
                              const std::string& product, std::string& result,
                              std::string& message) = 0;
    // The version this build offers a drive of a capacity key and edition
    // code; empty when none.
    virtual std::string offeredVersion(const std::string& capacityKey,
                                       const std::string& editionCode) const = 0;
};

// Made once, on the GUI thread, before the router's workers start; read by
// both workers afterwards.
std::unique_ptr<LocalFirmwareLookup> makeLocalFirmwareLookup();

// A newer firmware a lookup offers.
struct Offer {
    std::string version;         // as the package names it: "V1.4.10"
    std::string display;         // what the page shows of the package
    std::filesystem::path file;  // the package file; empty when it could not be provided
};

// {"status","versionInfo":{...}} with the fast writer's bytes (trailing line
// feed). Without an offer: status 0 and the drive's version as sent. With
// one: status 1, its version and display, the file's path, its size (read
// now; 0 when the file cannot be read) and the MD5 of the path text.
std::string upgradeStatusText(const std::string& driveVersion, const std::optional<Offer>& offer);

// The expected version that "Config/config.ini" under the application's
// folder names for a capacity key and edition code (section "upgrade", key
// "fwversion_<capacity>_<edition>"); empty when the key is missing, either
// part is unknown (empty), or the file is missing or unreadable (logged).
std::string getLocalFWVersionByCap(const std::string& capacityKey, const std::string& editionCode);

}  // namespace fwlookup
