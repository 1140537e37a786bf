#include "update_package.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <new>

#include "bridge_blocks.h"
#include "bytes/secret.h"
#include "des_cipher.h"
#include "device_utils.h"
#include "platform/keys.h"

namespace {

uint64_t roundUpToSector(uint64_t n) {
    return (n + kPackageSectorSize - 1) / kPackageSectorSize * kPackageSectorSize;
}

void processSectors(int mode, uint8_t* buffer, size_t length, const uint8_t key[kPackageKeySize]) {
    DesCipher des;
    const size_t whole = length / kPackageSectorSize * kPackageSectorSize;
    for (size_t off = 0; off < whole; off += DesCipher::kBlockSize) {
        des.ProcessBlock(mode, buffer + off, key);
    }
}

bool sameIgnoringCase(const uint8_t* a, std::string_view b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        if (std::tolower(ca) != std::tolower(cb)) return false;
    }
    return true;
}

}  // namespace

const char* UpdatePackageFaultText(UpdatePackageFault fault) {
    switch (fault) {
        case UpdatePackageFault::None:
            return "package accepted";
        case UpdatePackageFault::CannotOpen:
            return "package file cannot be opened";
        case UpdatePackageFault::CannotRead:
            return "package file cannot be read whole";
        case UpdatePackageFault::TooLarge:
            return "package file too large for a bridge firmware";
        case UpdatePackageFault::NoPackageKey:
            return "PackageKey is not configured";
        case UpdatePackageFault::TooShort:
            return "package file is empty";
        case UpdatePackageFault::BadMagic:
            return "package without its magic";
        case UpdatePackageFault::BadChecksum:
            return "package checksum wrong";
        case UpdatePackageFault::LengthMismatch:
            return "package length differs from the file's";
        case UpdatePackageFault::EntriesOutside:
            return "package entry table reaches beyond the file";
        case UpdatePackageFault::NoImage:
            return "package holds no image";
    }
    return "package refused";
}

int UpdatePackageReadCode(UpdatePackageFault fault) {
    switch (fault) {
        case UpdatePackageFault::None:
            return 0;
        case UpdatePackageFault::CannotOpen:
            return 2;
        case UpdatePackageFault::CannotRead:
            return 3;
        default:
            return 1;
    }
}

void DecipherUpdateImage(uint8_t* buffer, size_t length, const uint8_t key[kPackageKeySize]) {
    processSectors(DesCipher::kDecipher, buffer, length, key);
}

void EncipherUpdateImage(uint8_t* buffer, size_t length, const uint8_t key[kPackageKeySize]) {
    processSectors(0, buffer, length, key);
}

UpdatePackageFault CheckPackageHeader(const std::vector<uint8_t>& padded, uint64_t fileLength,
                                      uint32_t& declaredEntries) {
    if (padded.size() < kPackageHeaderSize || padded.size() % kPackageSectorSize != 0 ||
        fileLength > padded.size()) {
        return UpdatePackageFault::TooShort;
    }
    UpdatePackageHeader header;
    std::memcpy(&header, padded.data(), sizeof header);
    if (bytes::le32(header.magic) != kUpdatePackageMagic) return UpdatePackageFault::BadMagic;
    if (bytes::le32(header.checkFlag) != 0 && XorChecksum8(padded.data(), padded.size()) != 0) {
        return UpdatePackageFault::BadChecksum;
    }
    if (bytes::le32(header.fileLength) != fileLength) return UpdatePackageFault::LengthMismatch;
    const uint32_t declared = bytes::le32(header.entryCount);
    const size_t read = std::min<size_t>(declared, kMaxPackageEntries);
    if (kPackageHeaderSize + uint64_t(read) * kPackageEntrySize > fileLength) {
        return UpdatePackageFault::EntriesOutside;
    }
    declaredEntries = declared;
    return UpdatePackageFault::None;
}

UpdatePackageFault ParseUpdatePackage(const std::vector<uint8_t>& padded, uint64_t fileLength,
                                      UpdatePackage& out) {
    uint32_t declared = 0;
    if (const UpdatePackageFault fault = CheckPackageHeader(padded, fileLength, declared);
        fault != UpdatePackageFault::None) {
        return fault;
    }
    const size_t read = std::min<size_t>(declared, kMaxPackageEntries);
    const uint64_t imageStart = kPackageHeaderSize + uint64_t(read) * kPackageEntrySize;
    const uint64_t tableSectors = roundUpToSector(imageStart);
    if (padded.size() <= tableSectors) return UpdatePackageFault::NoImage;
    const size_t imageLength = padded.size() - size_t(tableSectors);

    UpdatePackage package;
    package.declaredEntries = declared;
    package.entries.resize(read);
    if (read) {
        std::memcpy(package.entries.data(), padded.data() + kPackageHeaderSize,
                    read * kPackageEntrySize);
    }
    const auto first = padded.begin() + static_cast<std::ptrdiff_t>(imageStart);
    package.image.assign(first, first + static_cast<std::ptrdiff_t>(imageLength));
    out = std::move(package);
    return UpdatePackageFault::None;
}

UpdatePackageFault ReadDecipheredPackage(const std::filesystem::path& path,
                                         std::vector<uint8_t>& padded, uint64_t& fileLength) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return UpdatePackageFault::CannotOpen;
    std::ifstream file(path, std::ios::binary);
    if (!file) return UpdatePackageFault::CannotOpen;
    const uint64_t length = std::filesystem::file_size(path, ec);
    if (ec) return UpdatePackageFault::CannotRead;
    if (length == 0) return UpdatePackageFault::TooShort;
    if (length > kMaxPackageBytes) return UpdatePackageFault::TooLarge;

    auto key = platform::keys::bytes(platform::keys::kPackageKey, kPackageKeySize);
    if (!key) return UpdatePackageFault::NoPackageKey;

    UpdatePackageFault fault = UpdatePackageFault::None;
    try {
        std::vector<uint8_t> buffer(size_t(roundUpToSector(length)), 0);
        file.read(reinterpret_cast<char*>(buffer.data()), std::streamsize(length));
        // One byte more must not come: a file that grew while read is not the
        // file whose length was taken.
        if (!file || uint64_t(file.gcount()) != length || file.peek() != EOF) {
            fault = UpdatePackageFault::CannotRead;
        } else {
            DecipherUpdateImage(buffer.data(), buffer.size(), key->data());
            padded = std::move(buffer);
            fileLength = length;
        }
    } catch (const std::bad_alloc&) {
        fault = UpdatePackageFault::CannotRead;
    }
    bytes::wipe(key->data(), key->size());
    return fault;
}

UpdatePackageFault ReadUpdatePackage(const std::filesystem::path& path, UpdatePackage& out) {
    std::vector<uint8_t> padded;
    uint64_t length = 0;
    const UpdatePackageFault fault = ReadDecipheredPackage(path, padded, length);
    if (fault != UpdatePackageFault::None) return fault;
    return ParseUpdatePackage(padded, length, out);
}

bool PackageListsVersion(const UpdatePackage& package, std::string_view currentVersion) {
    for (const UpdatePackageEntry& entry : package.entries) {
        const uint16_t count = uint16_t(entry.versionCount[0] | entry.versionCount[1] << 8);
        const size_t n = std::min<size_t>(count, kMaxVersionTexts);
        for (size_t i = 0; i < n; ++i) {
            if (sameIgnoringCase(entry.versions[i], currentVersion, kVersionTextSize)) return true;
        }
    }
    return false;
}

bool CustomerCodeMatches(const std::vector<uint8_t>& image, std::string_view driveFirmware) {
    uint8_t code[8] = {};
    if (image.size() >= kCustomerCodeOffset + sizeof code) {
        std::memcpy(code, image.data() + kCustomerCodeOffset, sizeof code);
    }
    uint8_t want[kCustomerCodeLength] = {};
    std::memcpy(want, driveFirmware.data(), std::min(driveFirmware.size(), kCustomerCodeLength));
    return std::memcmp(code, want, kCustomerCodeLength) == 0;
}
