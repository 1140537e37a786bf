// Rules of the firmware-upgrade lookup, shared by every router build: the
// capacity and edition a drive's texts name, firmware version order, and the
// grammar of package file names ("V1.4.10_1TB_KRV70002.pkg"). Pure.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fwpackage {

// "1TB", "2TB" or "4TB" for a text that names exactly that capacity ("1TB",
// "2T", "Veltro 4TB"); empty for any other (12TB, 0.5TB, none, two different).
std::string normalizeCapacityKey(const std::string& text);

// "KRV70" or "KRV71" for a text that carries one of them; empty when it
// carries neither or both.
std::string getEditionCode(const std::string& text);

// The numeric components of a version text ("V1.4.10" and "1.4.10" give
// 1, 4, 10); empty when the text is no version (every component digits).
std::vector<int> parseVersionNumber(const std::string& text);

// Component by component, missing trailing components counting as 0. False
// when either text is no version.
bool isNewerVersion(const std::string& candidate, const std::string& current);

struct PackageName {
    std::string version;     // with its "V": "V1.4.10"
    std::string capacity;    // "1TB"
    std::string productKey;  // edition code and three digits: "KRV70002"
};

// "V" + version + "_" + capacity + "_" + product key + ".pkg"; nullopt for
// any other name.
std::optional<PackageName> parsePackageName(const std::string& fileName);

// The package is made for this capacity key and edition code (both known).
bool packageFits(const PackageName& package, const std::string& capacityKey,
                 const std::string& editionCode);

}  // namespace fwpackage
