// Build-time maker of the firmware packages the router library carries. No
// real package exists for this build, so each name given gets a fixture
// package from the firmware-update tests' builder: valid for the device
// library (package key default), with the name's edition code as the image's
// customer code and its version as the new version in the bridge's eight
// characters (V1.4.10 -> "V1.04.10"), updating a bridge at V2.04.03 (the
// simulated drives' own), 837,120 bytes as the real ones.
//
//   hubwell_fixture_packages <folder> <package name>...
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "device/tests/update_package_builder.h"
#include "updates/package_names.h"

namespace {

// Header, one entry and this image fill 1635 whole sectors.
constexpr size_t kPayloadBytes = 834560;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <folder> <package name>...\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    for (int i = 2; i < argc; ++i) {
        const auto name = fwpackage::parsePackageName(argv[i]);
        if (!name) {
            std::fprintf(stderr, "%s: not a package name\n", argv[i]);
            return 1;
        }
        const std::vector<int> v = fwpackage::parseVersionNumber(name->version);
        char bridgeVersion[16];
        std::snprintf(bridgeVersion, sizeof bridgeVersion, "V%d.%02d.%02d", v[0],
                      v.size() > 1 ? v[1] : 0, v.size() > 2 ? v[2] : 0);
        pkgtest::PackageSpec spec;
        spec.image = pkgtest::makeFirmwareImage(kPayloadBytes, name->productKey.substr(0, 5),
                                                bridgeVersion, static_cast<uint8_t>(i));
        spec.entries = {{"V2.04.03"}};
        pkgtest::writeFile(folder / argv[i], pkgtest::buildPackage(spec));
        if (std::filesystem::file_size(folder / argv[i], ec) != 837120) {
            std::fprintf(stderr, "%s: not written whole\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
