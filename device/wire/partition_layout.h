// The partition tables the disk formatters write: one MBR partition from 1 MiB
// to the end of the disk, or a GPT with a reserved and a basic data partition.
// Pure: it plans a layout and renders the sectors; writing them is the caller's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sealcore {

// Fills out with random bytes. Identifiers of new tables come from it.
using RandomBytes = std::function<void(uint8_t* out, size_t length)>;

// The system's random source (never a seeded generator).
void SystemRandomBytes(uint8_t* out, size_t length);

// A GUID in its on-disk byte order (first three fields little-endian).
struct Guid {
    std::array<uint8_t, 16> bytes{};

    // From "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (either case); nullopt otherwise.
    static std::optional<Guid> Parse(std::string_view text);
    // A version-4 GUID from random bytes.
    static Guid Random(const RandomBytes& random);
    // Upper-case canonical text.
    std::string ToString() const;

    bool operator==(const Guid& other) const { return bytes == other.bytes; }
    bool operator!=(const Guid& other) const { return bytes != other.bytes; }
};

enum class PartitionStyle : uint8_t { Mbr, Gpt };

inline constexpr uint64_t kMiB = 1ull << 20;
inline constexpr uint64_t kTiB = 1ull << 40;
// From this size on a disk gets GPT, whatever its sectors.
inline constexpr uint64_t kGptFromBytes = 3 * kTiB;
inline constexpr uint32_t kGptEntries = 128;
inline constexpr uint32_t kGptEntrySize = 128;

extern const Guid kMicrosoftReservedType;  // E3C9E316-0B5C-4DB8-817D-F92DF00215AE
extern const Guid kBasicDataType;          // EBD0A0A2-B9E5-4433-87C0-68B6B72699C7

struct PlannedPartition {
    uint64_t firstSector = 0;
    uint64_t sectorCount = 0;
    uint8_t mbrType = 0;    // MBR: 0x07
    bool bootable = false;  // MBR: boot indicator
    Guid type;              // GPT
    Guid id;                // GPT
    std::u16string name;    // GPT, at most 36 units
};

struct DiskLayout {
    PartitionStyle style = PartitionStyle::Mbr;
    uint32_t sectorSize = 512;
    uint64_t totalSectors = 0;
    uint32_t mbrSignature = 0;       // MBR; never 0
    Guid diskId;                     // GPT
    uint64_t firstUsableSector = 0;  // GPT
    uint64_t lastUsableSector = 0;   // GPT, inclusive
    std::vector<PlannedPartition> partitions;

    // The partition that gets the file system (the last one).
    const PlannedPartition& dataPartition() const { return partitions.back(); }
    uint64_t dataOffsetBytes() const { return dataPartition().firstSector * sectorSize; }
    uint64_t dataLengthBytes() const { return dataPartition().sectorCount * sectorSize; }
};

// MBR where the disk's sector count fits the table's 32-bit fields (up to
// 2 TiB in 512-byte sectors) and the disk is below 3 TiB; GPT otherwise.
PartitionStyle ChooseStyle(uint64_t diskBytes, uint32_t sectorSize);

// The layout for a disk of diskBytes in sectors of sectorSize (512 to 4096, a
// power of two). nullopt when the sector size is not one of those or the disk
// leaves no room for the data partition (1 MiB and less).
std::optional<DiskLayout> PlanLayout(uint64_t diskBytes, uint32_t sectorSize,
                                     const RandomBytes& random);

// One run of whole sectors to write.
struct SectorWrite {
    uint64_t offset = 0;  // bytes from the start of the disk
    std::vector<uint8_t> bytes;
};

// The sectors that make up the table: the MBR sector; or the protective MBR,
// the primary GPT header and entries, and the backup entries and header.
std::vector<SectorWrite> RenderLayout(const DiskLayout& layout);

// CRC-32 as GPT uses it (IEEE 802.3, reflected, initial and final ~0).
uint32_t GptCrc32(const uint8_t* data, size_t length);

}  // namespace sealcore
