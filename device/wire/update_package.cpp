/*
 * Validates a firmware update package that was read into a sector-padded buffer and splits it into
 * parts. CheckPackageHeader checks the sizes, the magic, an optional XOR checksum, the declared
 * length and that the entry table fits in the file. ParseUpdatePackage then copies the entries and
 * the image that follows the table. PackageListsVersion and CustomerCodeMatches test the parsed
 * package against the drive's version and firmware text. Each fault maps to a message and a read
 * code.
 */
#include "update_package.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "bytes/order.h"

namespace sealcore {

namespace {

// Rounds up to a whole number of kPackageSectorSize bytes; an exact multiple stays unchanged.
uint64_t roundUpToSector(uint64_t n) {
    return (n + kPackageSectorSize - 1) / kPackageSectorSize * kPackageSectorSize;
}

// Compares exactly n bytes, treating b as zero-padded past its end. A zero-padded field therefore
// matches a shorter b only when its remaining bytes are zero.
bool sameIgnoringCase(const uint8_t* a, std::string_view b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        if (std::tolower(ca) != std::tolower(cb)) return false;
    }
    return true;
}

}  // namespace

uint8_t XorChecksum8(const uint8_t* buffer, size_t length) {
    uint8_t sum = 0;
    // A buffer that includes its own XOR checksum byte sums to 0, and CheckPackageHeader tests for
    // exactly that.
    for (size_t i = 0; i < length; ++i) sum ^= buffer[i];
    return sum;
}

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
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "package refused";
}

// Open and read failures get their own codes, 2 and 3; every content fault shares code 1.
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

UpdatePackageFault CheckPackageHeader(const std::vector<uint8_t>& padded, uint64_t fileLength,
                                      uint32_t& declaredEntries) {
    // padded must hold at least a header, be a whole number of sectors and contain the whole file.
    // Breaking any of these is reported as TooShort.
    if (padded.size() < kPackageHeaderSize || padded.size() % kPackageSectorSize != 0 ||
        fileLength > padded.size()) {
        return UpdatePackageFault::TooShort;
    }
    UpdatePackageHeader header;
    std::memcpy(&header, padded.data(), sizeof header);
    if (bytes::le32(header.magic) != kUpdatePackageMagic) return UpdatePackageFault::BadMagic;
    // The checksum runs over the whole padded buffer, padding included, and only when the header's
    // checkFlag is non-zero.
    if (bytes::le32(header.checkFlag) != 0 && XorChecksum8(padded.data(), padded.size()) != 0) {
        return UpdatePackageFault::BadChecksum;
    }
    if (bytes::le32(header.fileLength) != fileLength) return UpdatePackageFault::LengthMismatch;
    const uint32_t declared = bytes::le32(header.entryCount);
    // At most kMaxPackageEntries entries are checked and read, although the header's count is
    // passed back unchanged.
    const size_t read = std::min<size_t>(declared, kMaxPackageEntries);
    // The sum is computed in 64 bits so a large count cannot wrap.
    if (kPackageHeaderSize + uint64_t(read) * kPackageEntrySize > fileLength) {
        return UpdatePackageFault::EntriesOutside;
    }
    // This is written only on success, so after a fault the caller's value is left as it was.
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
    // The image is copied from imageStart, and its length is padded.size() minus the table size
    // rounded up to whole sectors.
    const uint64_t imageStart = kPackageHeaderSize + uint64_t(read) * kPackageEntrySize;
    const uint64_t tableSectors = roundUpToSector(imageStart);
    // A package whose table fills every padded sector holds no image.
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
    // out is assigned only after every check has passed, so it stays untouched on any fault.
    out = std::move(package);
    return UpdatePackageFault::None;
}

bool PackageListsVersion(const UpdatePackage& package, std::string_view currentVersion) {
    for (const UpdatePackageEntry& entry : package.entries) {
        // The count is a little-endian 16-bit value, capped at kMaxVersionTexts so it cannot index
        // past versions.
        const uint16_t count = uint16_t(entry.versionCount[0] | entry.versionCount[1] << 8);
        const size_t n = std::min<size_t>(count, kMaxVersionTexts);
        for (size_t i = 0; i < n; ++i) {
            // Each stored text is compared over its full kVersionTextSize bytes, ignoring case,
            // against currentVersion padded with zeros.
            if (sameIgnoringCase(entry.versions[i], currentVersion, kVersionTextSize)) return true;
        }
    }
    return false;
}

bool CustomerCodeMatches(const std::vector<uint8_t>& image, std::string_view driveFirmware) {
    uint8_t code[8] = {};
    // An image too short to hold the code leaves code all zeros.
    if (image.size() >= kCustomerCodeOffset + sizeof code) {
        std::memcpy(code, image.data() + kCustomerCodeOffset, sizeof code);
    }
    uint8_t want[kCustomerCodeLength] = {};
    // The drive firmware text is cut or zero-padded to kCustomerCodeLength bytes, and only that
    // many bytes are compared.
    std::memcpy(want, driveFirmware.data(), std::min(driveFirmware.size(), kCustomerCodeLength));
    return std::memcmp(code, want, kCustomerCodeLength) == 0;
}

}  // namespace sealcore
