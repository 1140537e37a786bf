// The firmware update package as the controller families read it: the
// deciphered file (whole sectors), its header, up to 48 entries naming the
// drives and versions they fit, and images addressed by each entry's
// update-type records. Every offset and size is checked against the file
// before an image is handed out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glimora {

inline constexpr size_t kPackageEntryBytes = 776;
inline constexpr size_t kPackageEntriesRead = 48;
inline constexpr size_t kUpdateTypeRecords = 3;

struct UpdateTypeRecord {
    uint32_t size = 0;
    uint32_t offset = 0;  // from the start of the file
    bool present = false;
};

class PackageEntry {
  public:
    PackageEntry() = default;
    explicit PackageEntry(const uint8_t* bytes776);

    // The name text up to its NUL (at most 260 characters).
    std::string Name() const;
    std::string TargetVersion() const { return Field(260, 8); }
    std::string FwRever() const { return Field(268, 8); }
    // The 8 tag bytes as they stand (NULs included).
    std::string Tag() const { return Field(276, 8); }
    // The flash ID text (16 bytes, NUL padded, as they stand).
    std::string FlashId() const { return Field(284, 16); }
    // The source versions: 8-character items, or 16-character ones when the
    // width flag is set; the count bounded by what the area holds.
    std::vector<std::string> SourceVersions() const;
    uint8_t ChipTotal() const { return raw_[686]; }
    uint8_t HaveSpi() const { return raw_[687]; }
    UpdateTypeRecord Record(size_t type) const;
    bool StandardDownload() const { return raw_[764] != 0; }
    bool WideVersions() const { return raw_[767] != 0; }

    std::string Field(size_t offset, size_t length) const;

  private:
    std::array<uint8_t, kPackageEntryBytes> raw_{};
};

struct UpdatePackage {
    std::vector<uint8_t> buffer;  // the deciphered file, zero-padded to whole sectors
    uint64_t fileLength = 0;
    uint32_t declaredEntries = 0;
    bool matchByFlashId = false;        // header word 16
    std::vector<PackageEntry> entries;  // the first min(declared, 48)

    // A copy of the image of one update-type record; nullopt when the record
    // is absent, empty, or reaches beyond the file.
    std::optional<std::vector<uint8_t>> Image(const PackageEntry& entry, size_t type) const;
    // Whether every present record of the entry lies within the file.
    bool ImagesInside(const PackageEntry& entry) const;
};

// The checks of a package file (deciphered, padded) whose file was fileLength
// bytes: 0 read; 1 bad magic, check, size or entry table. out is touched only on 0.
uint8_t ParseFamilyPackage(std::vector<uint8_t> padded, uint64_t fileLength, UpdatePackage& out);

}  // namespace glimora
