// Builds firmware update packages for tests: a valid package around a
// firmware image, and the broken variants a reader must refuse (bad magic,
// bad checksum, wrong length, too many entries, crafted offsets).
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "device/bridge/firmware_download.h"
#include "device/firmware/package_file.h"
#include "device/wire/bridge_blocks.h"
#include "device/wire/update_package.h"

namespace pkgtest {

using Bytes = std::vector<uint8_t>;

// The package key's built-in value: what a keys file without the entry gives.
inline const uint8_t kDefaultPackageKey[8] = {0xd4, 0x1e, 0x9c, 0x07, 0xf3, 0xa8, 0x5b, 0x2d};

// A firmware image as a bridge takes it: the 1024-byte header ("FiHe", the
// payload right after it, the new version at bytes 16-23), then the payload,
// which carries the customer code at image offset 92332.
inline Bytes makeFirmwareImage(size_t payloadLength = 100 * 1024,
                               const std::string& customerCode = "KRV10",
                               const std::string& newVersion = "V2.05.00", uint8_t seed = 7) {
    Bytes image(sealcore::kFirmwareHeaderSize + payloadLength, 0);
    bytes::putLe32(&image[0], sealcore::kFirmwareImageMagic);
    std::memcpy(&image[16], newVersion.data(), std::min<size_t>(newVersion.size(), 8));
    bytes::putLe32(&image[32], 0);
    bytes::putLe32(&image[36], uint32_t(payloadLength));
    for (size_t i = sealcore::kFirmwareHeaderSize; i < image.size(); ++i) {
        image[i] = uint8_t(i * 31 + seed + (i >> 9));
    }
    if (image.size() >= sealcore::kCustomerCodeOffset + 8) {
        std::memset(&image[sealcore::kCustomerCodeOffset], 0, 8);
        std::memcpy(&image[sealcore::kCustomerCodeOffset], customerCode.data(),
                    std::min<size_t>(customerCode.size(), 8));
    }
    return image;
}

struct PackageSpec {
    Bytes image = makeFirmwareImage();
    // Version texts per entry, in file order.
    std::vector<std::vector<std::string>> entries = {{"V2.04.03"}};
    std::optional<uint32_t> declaredEntries;  // default: entries.size()
    uint32_t magic = sealcore::kUpdatePackageMagic;
    bool checkFlag = true;
    bool breakChecksum = false;                    // flip a byte after the checksum was balanced
    int64_t statedLengthDelta = 0;                 // the header's length = real length + this
    std::optional<uint16_t> versionCountOverride;  // written into every entry
};

// The deciphered file: header, entries, image, zeros to whole sectors. The
// stated length is the enciphered file's, which is whole sectors too.
inline Bytes buildPlainPackage(const PackageSpec& spec) {
    Bytes file(sealcore::kPackageHeaderSize + spec.entries.size() * sealcore::kPackageEntrySize, 0);
    for (size_t e = 0; e < spec.entries.size(); ++e) {
        uint8_t* entry = &file[sealcore::kPackageHeaderSize + e * sealcore::kPackageEntrySize];
        for (size_t e2 = 0; e2 < 300; ++e2) entry[e2] = uint8_t(e + e2);  // not read
        const auto& versions = spec.entries[e];
        for (size_t v = 0; v < versions.size() && v < sealcore::kMaxVersionTexts; ++v) {
            std::memcpy(entry + 300 + v * sealcore::kVersionTextSize, versions[v].data(),
                        std::min<size_t>(versions[v].size(), sealcore::kVersionTextSize));
        }
        const uint16_t count = spec.versionCountOverride.value_or(uint16_t(versions.size()));
        entry[684] = uint8_t(count);
        entry[685] = uint8_t(count >> 8);
    }
    file.insert(file.end(), spec.image.begin(), spec.image.end());
    file.resize((file.size() + sealcore::kPackageSectorSize - 1) / sealcore::kPackageSectorSize *
                    sealcore::kPackageSectorSize,
                0);

    bytes::putLe32(&file[0], spec.magic);
    bytes::putLe32(&file[4], spec.checkFlag ? 1 : 0);
    bytes::putLe32(&file[8], spec.declaredEntries.value_or(uint32_t(spec.entries.size())));
    bytes::putLe32(&file[12], uint32_t(int64_t(file.size()) + spec.statedLengthDelta));
    // Balance the XOR of the whole file in a byte nobody reads.
    file[16] = 0;
    uint8_t x = 0;
    for (uint8_t b : file) x ^= b;
    file[16] = x;
    if (spec.breakChecksum) file[17] ^= 0x5A;
    return file;
}

inline Bytes encipher(Bytes plain, const uint8_t key[8] = kDefaultPackageKey) {
    sealcore::EncipherUpdateImage(plain.data(), plain.size(), key);
    return plain;
}

inline Bytes buildPackage(const PackageSpec& spec, const uint8_t key[8] = kDefaultPackageKey) {
    return encipher(buildPlainPackage(spec), key);
}

inline void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A broken variant by name, for tables of refusals.
struct BrokenPackage {
    const char* what;
    Bytes file;  // enciphered, as written to disk
};

inline std::vector<BrokenPackage> brokenPackages() {
    std::vector<BrokenPackage> out;
    auto add = [&](const char* what, PackageSpec spec) {
        out.push_back({what, buildPackage(spec)});
    };
    PackageSpec s;
    s.magic = 0x75706B68;
    add("bad magic", s);
    s = {};
    s.breakChecksum = true;
    add("bad checksum", s);
    s = {};
    s.statedLengthDelta = 1;
    add("stated length one more", s);
    s = {};
    s.statedLengthDelta = -1;
    add("stated length one less", s);
    s = {};
    s.entries.assign(60, {"V2.04.03"});
    add("60 entries laid out: the image would start inside entry 49", s);
    s = {};
    s.declaredEntries = 48;
    s.image.resize(2048);
    add("declared entries reach beyond the file", s);
    s = {};
    bytes::putLe32(&s.image[36], uint32_t(s.image.size()));
    add("image header names a payload beyond the image", s);
    s = {};
    bytes::putLe32(&s.image[32], 0xFFFFFC00u);
    add("image header's payload distance wraps", s);
    s = {};
    s.image[0] = 'f';
    add("image without its header magic", s);
    s = {};
    s.image.resize(s.image.size() - 512);
    bytes::putLe32(&s.image[36], uint32_t(s.image.size() - sealcore::kFirmwareHeaderSize));
    add("image not in whole 1024-byte units", s);
    s = {};
    s.image.clear();
    add("no image at all", s);
    // Whole sectors of the enciphered file cut off at the end.
    Bytes cut = buildPackage({});
    cut.resize(cut.size() - 4096);
    out.push_back({"file cut short", cut});
    out.push_back({"empty file", {}});
    return out;
}

}  // namespace pkgtest
