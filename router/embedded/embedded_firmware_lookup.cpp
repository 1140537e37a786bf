// This library's firmware-upgrade lookup: the packages it carries as
// resources, the one made for the drive offered when it is newer.
#include <QString>

#include "pkg_resource_manager.h"
#include "updates/local_firmware_lookup.h"
#include "updates/package_names.h"

namespace fwlookup {
namespace {

// Loads the packages carried as resources once, when built, and answers every check from that
// in-memory set, so a package can be offered only if it was compiled into the library.
class EmbeddedPackages : public LocalFirmwareLookup {
  public:
    EmbeddedPackages() { packages_.loadPackages(); }

    int upgradeStatus(const std::string& firmwareVersion, const std::string& model,
                      const std::string& product, std::string& result,
                      std::string& message) override {
        const std::string capacityKey = fwpackage::normalizeCapacityKey(model);
        const std::string editionCode = fwpackage::getEditionCode(product);
        // The version comes from the name of the first loaded package that fits the capacity and
        // edition, and is empty when none fits.
        const std::string packaged = offeredVersion(capacityKey, editionCode);
        std::optional<Offer> offer;
        if (fwpackage::isNewerVersion(packaged, firmwareVersion)) {
            // Asks for the same capacity and edition as offeredVersion, so it gets the same name
            // whose version was just compared.
            const QString name = packages_.findPackage(QString::fromStdString(capacityKey),
                                                       QString::fromStdString(editionCode));
            // The display text is that name's product key, and the path is the extracted copy in
            // the cache, which is empty when extraction failed.
            offer = Offer{packaged, fwpackage::parsePackageName(name.toStdString())->productKey,
                          packages_.extractPackage(name).toStdString()};
        }
        result = upgradeStatusText(firmwareVersion, offer);
        // The message is always cleared and the result is always 0; whether a package is offered
        // shows only in the result text.
        message.clear();
        return 0;
    }

    std::string offeredVersion(const std::string& capacityKey,
                               const std::string& editionCode) const override {
        return packages_
            .findVersion(QString::fromStdString(capacityKey), QString::fromStdString(editionCode))
            .toStdString();
    }

  private:
    PkgResourceManager packages_;
};

}  // namespace

std::unique_ptr<LocalFirmwareLookup> makeLocalFirmwareLookup() {
    return std::make_unique<EmbeddedPackages>();
}

}  // namespace fwlookup
