// An update package file read whole from disk and deciphered: DES block by
// block under the package key ("PackageKey" in the keys settings file), the
// whole file zero-padded to 512-byte sectors (wire/update_package.h has the
// layout and the checks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "device/wire/update_package.h"

namespace sealcore {

// Deciphers length / 512 whole sectors in place (trailing bytes stay).
void DecipherUpdateImage(uint8_t* buffer, size_t length, const uint8_t key[kPackageKeySize]);
// The inverse, for whoever builds packages (tests, tools).
void EncipherUpdateImage(uint8_t* buffer, size_t length, const uint8_t key[kPackageKeySize]);

// Reads the whole file into a buffer zero-padded to whole sectors and
// deciphers it under the package key from the keys settings file; padded and
// fileLength are touched only when the answer is None. Packages of other
// layouts are parsed by their readers from here.
UpdatePackageFault ReadDecipheredPackage(const std::filesystem::path& path,
                                         std::vector<uint8_t>& padded, uint64_t& fileLength);

// Reads, deciphers under the package key from the keys settings file, and
// parses the package at path. out is touched only when the answer is None.
UpdatePackageFault ReadUpdatePackage(const std::filesystem::path& path,
                                     sealcore::UpdatePackage& out);

}  // namespace sealcore
