// The bridge firmware update package ("gkpu"): a 512-byte header, up to 48
// entries naming the firmware versions the package may update, then the
// firmware image; its layout and the checks of a deciphered file. The file is
// read and deciphered in firmware/package_file.h. Every number and offset the
// file states is checked against the file's real size before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace sealcore {

inline constexpr uint32_t kUpdatePackageMagic = 0x75706B67;  // "gkpu"
inline constexpr size_t kPackageSectorSize = 512;
inline constexpr size_t kPackageHeaderSize = 512;
inline constexpr size_t kPackageEntrySize = 776;
inline constexpr size_t kMaxPackageEntries = 48;
inline constexpr size_t kPackageKeySize = 8;
inline constexpr size_t kVersionTextSize = 8;
inline constexpr size_t kMaxVersionTexts = 48;
// Where the image keeps the customer code the drive's firmware must begin with.
inline constexpr size_t kCustomerCodeOffset = 92332;
inline constexpr size_t kCustomerCodeLength = 5;
// Only images sent in whole 1024-byte units are downloaded.
inline constexpr size_t kImageLengthUnit = 1024;
// The largest package whose image the download command can address
// (32 MiB of send buffer); larger files are refused unread.
inline constexpr uint64_t kMaxPackageBytes =
    kPackageHeaderSize + kMaxPackageEntries * kPackageEntrySize + (32ull << 20);

// Little-endian u32 fields.
struct UpdatePackageHeader {
    uint8_t magic[4];       // "gkpu"
    uint8_t checkFlag[4];   // non-zero: the XOR of every byte of the padded file is 0
    uint8_t entryCount[4];  // entries that follow; at most 48 are read
    uint8_t fileLength[4];  // must equal the file's real length
    uint8_t reserved16[496];
};
static_assert(sizeof(UpdatePackageHeader) == kPackageHeaderSize);

struct UpdatePackageEntry {
    uint8_t reserved0[300];
    uint8_t versions[kMaxVersionTexts][kVersionTextSize];  // 300: versions it may update from
    uint8_t versionCount[2];                               // 684: u16
    uint8_t reserved686[90];
};
static_assert(sizeof(UpdatePackageEntry) == kPackageEntrySize);
static_assert(offsetof(UpdatePackageEntry, versions) == 300);
static_assert(offsetof(UpdatePackageEntry, versionCount) == 684);

enum class UpdatePackageFault {
    None,
    CannotOpen,      // the file is missing or unreadable
    CannotRead,      // a read failed or came back short
    TooLarge,        // larger than any image the bridge can take
    NoPackageKey,    // "PackageKey" is missing or malformed
    TooShort,        // no whole header
    BadMagic,        // not "gkpu" after deciphering
    BadChecksum,     // check flag set and the XOR of the bytes is not 0
    LengthMismatch,  // the stated length is not the file's
    EntriesOutside,  // the entry table reaches beyond the file
    NoImage,         // nothing follows the entry table
};
const char* UpdatePackageFaultText(UpdatePackageFault fault);

// The code the firmware update reports for a fault: 0 accepted, 1 a check
// failed, 2 the file cannot be opened, 3 the file cannot be read whole.
int UpdatePackageReadCode(UpdatePackageFault fault);

struct UpdatePackage {
    uint32_t declaredEntries = 0;
    std::vector<UpdatePackageEntry> entries;  // the first min(declared, 48)
    std::vector<uint8_t> image;               // starts with the firmware image header
};

// XOR of all bytes; 0 for an empty buffer (the package's check).
uint8_t XorChecksum8(const uint8_t* buffer, size_t length);

// The checks every package layout shares, on a deciphered file padded to
// whole sectors whose real length is fileLength: whole header, magic,
// checksum, stated length, and the entries read (the first min(declared,
// 48)) within the file. declaredEntries is set when the answer is None.
UpdatePackageFault CheckPackageHeader(const std::vector<uint8_t>& padded, uint64_t fileLength,
                                      uint32_t& declaredEntries);

// Checks a deciphered file (padded to whole sectors) whose real length is
// fileLength and hands out its entries and image. The image starts right
// after the last entry read, at the next sector boundary's distance from the
// end: its length is the padded length less the entry table rounded up to
// whole sectors. out is touched only when the answer is None.
UpdatePackageFault ParseUpdatePackage(const std::vector<uint8_t>& padded, uint64_t fileLength,
                                      sealcore::UpdatePackage& out);

// Whether any entry (in file order, at most 48 versions each) lists the
// version, compared over 8 characters without regard to case.
bool PackageListsVersion(const sealcore::UpdatePackage& package, std::string_view currentVersion);

// The image's customer code (5 characters at 92332; zeros when the image is
// shorter) against the first 5 characters of the drive's firmware text.
bool CustomerCodeMatches(const std::vector<uint8_t>& image, std::string_view driveFirmware);

}  // namespace sealcore
