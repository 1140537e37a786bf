// The directories and files of an ISO 9660 image before it is written: names
// as the image records them, their order, and the numbers the layout gives them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vaultora::iso {

inline constexpr uint32_t kSectorSize = 2048;
// Every image of the tool carries this volume label.
inline constexpr char kVolumeLabel[] = "Vaultora";
// A file of this name gives its folder's recording date and is left out of the image.
inline constexpr char kDateMarker[] = "~Y$'KOR$.3K&";
// The root is level 1; a folder of this level may hold files but no folders.
inline constexpr uint32_t kDeepestLevel = 130;
// The longest identifier a directory record can hold: 33 + 221 + 1 = 255 bytes.
inline constexpr size_t kMaxIdentifier = 221;
// Path-table numbers are 16-bit; the root is number 1.
inline constexpr size_t kMaxDirectories = 65535;
// Data lengths in directory records are 32-bit.
inline constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;

// A recording date in local time; all zero when the folder has none.
struct IsoDate {
    uint16_t year = 0;  // full year, e.g. 2024
    uint8_t month = 0;  // 1-12
    uint8_t day = 0;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
};

// The local time of a last-write time (seconds since the epoch); zero when it
// cannot be converted.
IsoDate LocalDate(int64_t seconds);

struct IsoEntry {
    static constexpr uint8_t kHidden = 1;     // file flag bit 0
    static constexpr uint8_t kDirectory = 2;  // file flag bit 1

    bool IsDirectory() const { return (flags & kDirectory) != 0; }

    std::string sourceName;  // the name in the source folder
    std::string name;        // a folder's whole name; a file's name without its extension
    std::string extension;   // files only; empty when the name has no dot
    uint8_t flags = 0;
    IsoDate date;
    uint64_t size = 0;  // files: bytes as listed; folders: set by the layout
    uint32_t extent = 0;
    uint32_t level = 0;       // folders: root 1, each folder below one more
    uint16_t pathNumber = 0;  // folders: root 1, then 2, 3, ... in path-table order
    IsoEntry* parent = nullptr;
    std::vector<std::unique_ptr<IsoEntry>> children;  // sorted by CompareEntryNames
};

// A folder tree as the image will hold it.
struct IsoTree {
    std::filesystem::path source;
    std::unique_ptr<IsoEntry> root;
    // Path-table order: by level, then by the parent's place, then by name; root first.
    std::vector<IsoEntry*> directories;
};

struct SplitName {
    std::string name;
    std::string extension;
};

// A file's name and extension: the last dot parts them, except where two dots
// stand side by side ("a..b" has no extension, "a...b" is "a.." and "b"); a
// trailing dot is dropped.
SplitName SplitFileName(std::string_view sourceName);

// The identifier of a directory record: a folder's name; a file's name, "."
// and the extension when there is one, then ";1".
std::string RecordIdentifier(const IsoEntry& entry);

// Names, then extensions, as unsigned bytes; a name that begins the other sorts first.
int CompareEntryNames(const IsoEntry& a, const IsoEntry& b);

}  // namespace vaultora::iso
