/*
 * Plans and renders a one-volume disk layout. PlanLayout chooses MBR or GPT with ChooseStyle. For
 * MBR it plans one bootable 0x07 partition from 1 MiB to the end, with a nonzero random signature.
 * For GPT it plans a reserved partition and a basic data partition, each with its own random GUID.
 * RenderLayout turns the plan into SectorWrites at byte offsets: a single boot sector for MBR, or
 * for GPT a protective MBR, the primary header and entries from sector 1, and the backup entries
 * and header ending on the last sector. All randomness comes through the RandomBytes callback.
 */
#include "partition_layout.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>

#include "bytes/crc32.h"
#include "bytes/hex.h"
#include "bytes/order.h"
#include "bytes/utf16.h"

namespace sealcore {

namespace {

constexpr uint64_t kMbrMaxSectors = 0xFFFFFFFFull;  // sector numbers and counts are 32-bit
constexpr uint64_t kGptFirstUsable = 34;
constexpr uint64_t kGptTailSectors = 33;  // past the last usable sector
constexpr uint64_t kReservedStart = 34;
constexpr uint64_t kReservedSectors = 262144;
// Leaves sectors 262178-264191 unassigned between the reserved and data partitions.
constexpr uint64_t kDataStart = 264192;
constexpr uint64_t kDataTailBytes = 319488;  // left free after the data partition

// CHS address of a sector in the usual translated geometry (255 heads, 63
// sectors per track); sectors beyond its reach get the 1023/254/63 marker.
void putChs(uint8_t* p, uint64_t lba) {
    // Example: LBA 2048 gives cylinder 0, head 32 and sector 33. Bits 8-9 of the cylinder go into
    // the top two bits of byte 1.
    constexpr uint64_t kHeads = 255, kSectors = 63;
    const uint64_t cylinder = lba / (kHeads * kSectors);
    if (cylinder > 1023) {
        p[0] = 0xFE;
        p[1] = 0xFF;
        p[2] = 0xFF;
        return;
    }
    const uint64_t head = (lba / kSectors) % kHeads;
    const uint64_t sector = lba % kSectors + 1;
    p[0] = uint8_t(head);
    p[1] = uint8_t(sector | ((cylinder >> 2) & 0xC0));
    p[2] = uint8_t(cylinder);
}

// The start and count are stored as 32 bits. The callers keep them in range: MBR style is only
// chosen when the sector count fits, and the protective entry is clamped.
void putMbrEntry(uint8_t* entry, bool bootable, uint8_t type, uint64_t first, uint64_t count) {
    entry[0] = bootable ? 0x80 : 0x00;
    putChs(entry + 1, first);
    entry[4] = type;
    putChs(entry + 5, first + count - 1);
    bytes::putLe32(entry + 8, uint32_t(first));
    bytes::putLe32(entry + 12, uint32_t(count));
}

// The 0x55 0xAA mark stays at bytes 510-511 even in sectors larger than 512 bytes.
std::vector<uint8_t> bootSector(uint32_t sectorSize) {
    std::vector<uint8_t> s(sectorSize, 0);
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

uint64_t entryArraySectors(uint32_t sectorSize) {
    // The entry array's byte size, rounded up to whole sectors.
    return (uint64_t(kGptEntries) * kGptEntrySize + sectorSize - 1) / sectorSize;
}

std::vector<uint8_t> gptEntries(const DiskLayout& layout) {
    std::vector<uint8_t> bytes(entryArraySectors(layout.sectorSize) * layout.sectorSize, 0);
    // Entries past the planned partitions stay zero. The end sector is inclusive. Names are cut to
    // 36 UTF-16 units, and shorter names are zero-padded by the initial fill.
    for (size_t i = 0; i < layout.partitions.size() && i < kGptEntries; ++i) {
        const PlannedPartition& p = layout.partitions[i];
        uint8_t* e = bytes.data() + i * kGptEntrySize;
        std::memcpy(e, p.type.bytes.data(), 16);
        std::memcpy(e + 16, p.id.bytes.data(), 16);
        bytes::putLe64(e + 32, p.firstSector);
        bytes::putLe64(e + 40, p.firstSector + p.sectorCount - 1);
        bytes::putLe64(e + 48, 0);  // attributes
        const std::vector<uint8_t> name =
            bytes::leBytesOf(std::u16string_view(p.name).substr(0, 36));
        std::memcpy(e + 56, name.data(), name.size());
    }
    return bytes;
}

std::vector<uint8_t> gptHeader(const DiskLayout& layout, uint64_t myLba, uint64_t alternateLba,
                               uint64_t entriesLba, uint32_t entriesCrc) {
    std::vector<uint8_t> h(layout.sectorSize, 0);
    std::memcpy(h.data(), "EFI PART", 8);
    bytes::putLe32(h.data() + 8, 0x00010000);
    bytes::putLe32(h.data() + 12, 92);
    bytes::putLe64(h.data() + 24, myLba);
    bytes::putLe64(h.data() + 32, alternateLba);
    bytes::putLe64(h.data() + 40, layout.firstUsableSector);
    bytes::putLe64(h.data() + 48, layout.lastUsableSector);
    std::memcpy(h.data() + 56, layout.diskId.bytes.data(), 16);
    bytes::putLe64(h.data() + 72, entriesLba);
    bytes::putLe32(h.data() + 80, kGptEntries);
    bytes::putLe32(h.data() + 84, kGptEntrySize);
    bytes::putLe32(h.data() + 88, entriesCrc);
    // The header CRC covers the 92 header bytes and is computed last, while its own field is still
    // zero.
    bytes::putLe32(h.data() + 16, GptCrc32(h.data(), 92));
    return h;
}

}  // namespace

const Guid kMicrosoftReservedType = *Guid::Parse("E3C9E316-0B5C-4DB8-817D-F92DF00215AE");
const Guid kBasicDataType = *Guid::Parse("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");

// Each 32-bit draw supplies up to four bytes, low byte first. The last draw is only partly used
// when length is not a multiple of 4.
void SystemRandomBytes(uint8_t* out, size_t length) {
    std::random_device source;
    for (size_t i = 0; i < length; i += 4) {
        const uint32_t word = source();
        for (size_t k = 0; k < 4 && i + k < length; ++k) out[i + k] = uint8_t(word >> (8 * k));
    }
}

// Needs exactly 36 characters, with hyphens at 8, 13, 18 and 23. The first three groups are
// byte-reversed on disk: "E3C9E316-…" puts 0xE3 in bytes[3] and 0x16 in bytes[0]. ToString applies
// the same order in reverse.
std::optional<Guid> Guid::Parse(std::string_view text) {
    // Canonical text order of the 16 bytes, as indices into the on-disk bytes.
    static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    if (text.size() != 36) return std::nullopt;
    Guid g;
    size_t at = 0;
    for (int n = 0; n < 16; ++n) {
        if (at == 8 || at == 13 || at == 18 || at == 23) {
            if (text[at] != '-') return std::nullopt;
            ++at;
        }
        const int hi = bytes::hexDigit(text[at]), lo = bytes::hexDigit(text[at + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        g.bytes[kOrder[n]] = uint8_t(hi << 4 | lo);
        at += 2;
    }
    return g;
}

Guid Guid::Random(const RandomBytes& random) {
    Guid g;
    random(g.bytes.data(), g.bytes.size());
    g.bytes[7] = uint8_t((g.bytes[7] & 0x0F) | 0x40);  // version 4 (high nibble of field 3)
    g.bytes[8] = uint8_t((g.bytes[8] & 0x3F) | 0x80);  // variant 1
    return g;
}

std::string Guid::ToString() const {
    const auto& b = bytes;
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[3],
                  b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

uint32_t GptCrc32(const uint8_t* data, size_t length) {
    return bytes::crc32(data, length);
}

PartitionStyle ChooseStyle(uint64_t diskBytes, uint32_t sectorSize) {
    // kGptFromBytes forces GPT. Below it, GPT is still chosen when the sectors outnumber
    // 0xFFFFFFFF, or when the sector size is 0.
    if (diskBytes >= kGptFromBytes) return PartitionStyle::Gpt;
    // An MBR that cannot count every sector would leave the last ones outside the partition.
    if (sectorSize == 0 || diskBytes / sectorSize > kMbrMaxSectors) return PartitionStyle::Gpt;
    return PartitionStyle::Mbr;
}

std::optional<DiskLayout> PlanLayout(uint64_t diskBytes, uint32_t sectorSize,
                                     const RandomBytes& random) {
    // Sector sizes must be a power of two from 512 to 4096.
    if (sectorSize < 512 || sectorSize > 4096 || (sectorSize & (sectorSize - 1)) != 0)
        return std::nullopt;
    DiskLayout layout;
    layout.sectorSize = sectorSize;
    layout.totalSectors = diskBytes / sectorSize;
    layout.style = ChooseStyle(diskBytes, sectorSize);

    if (layout.style == PartitionStyle::Mbr) {
        // 1 MiB in sectors: 2048 at 512 bytes, 256 at 4096.
        const uint64_t first = kMiB / sectorSize;
        if (layout.totalSectors <= first) return std::nullopt;
        do {
            uint8_t b[4];
            random(b, sizeof b);
            layout.mbrSignature =
                uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        } while (layout.mbrSignature == 0);  // 0 reads as "no signature"
        PlannedPartition p;
        p.firstSector = first;
        p.sectorCount = layout.totalSectors - first;
        p.mbrType = 0x07;
        p.bootable = true;
        layout.partitions.push_back(p);
        return layout;
    }

    // 67 is the 34 leading and 33 trailing GPT sectors. Example: 1,000,000 sectors of 512 bytes
    // give tail 624 and a data partition of 1,000,000 - 67 - 264192 - 624 = 735117 sectors. The
    // check keeps that count above zero.
    const uint64_t tail = kDataTailBytes / sectorSize;
    if (layout.totalSectors <= 67 + kDataStart + tail) return std::nullopt;
    layout.diskId = Guid::Random(random);
    layout.firstUsableSector = kGptFirstUsable;
    layout.lastUsableSector = layout.totalSectors - kGptTailSectors - 1;

    PlannedPartition reserved;
    reserved.firstSector = kReservedStart;
    reserved.sectorCount = kReservedSectors;
    reserved.type = kMicrosoftReservedType;
    reserved.id = Guid::Random(random);
    reserved.name = u"Reserved partition";

    PlannedPartition data;
    data.firstSector = kDataStart;
    data.sectorCount = layout.totalSectors - 67 - kDataStart - tail;
    data.type = kBasicDataType;
    data.id = Guid::Random(random);
    data.name = u"Basic data partition";

    layout.partitions = {reserved, data};
    return layout;
}

std::vector<SectorWrite> RenderLayout(const DiskLayout& layout) {
    const uint32_t s = layout.sectorSize;
    std::vector<SectorWrite> out;
    if (layout.style == PartitionStyle::Mbr) {
        std::vector<uint8_t> mbr = bootSector(s);
        bytes::putLe32(mbr.data() + 440, layout.mbrSignature);
        // Uses the first planned partition, so an MBR layout needs at least one.
        const PlannedPartition& p = layout.partitions.front();
        putMbrEntry(mbr.data() + 446, p.bootable, p.mbrType, p.firstSector, p.sectorCount);
        out.push_back({0, std::move(mbr)});
        return out;
    }

    // Protective MBR: one entry of type 0xEE covering the disk (as far as 32 bits reach).
    std::vector<uint8_t> pmbr = bootSector(s);
    // Starts at sector 1 and counts up to the last sector, or up to what 32 bits can hold.
    const uint64_t covered = std::min<uint64_t>(layout.totalSectors - 1, 0xFFFFFFFFull);
    putMbrEntry(pmbr.data() + 446, false, 0xEE, 1, covered);
    out.push_back({0, std::move(pmbr)});

    const std::vector<uint8_t> entries = gptEntries(layout);
    // The CRC covers only the entry bytes themselves, not the padding up to a whole sector.
    const uint32_t entriesCrc = GptCrc32(entries.data(), kGptEntries * kGptEntrySize);
    const uint64_t last = layout.totalSectors - 1;
    // Places the backup array so that the backup header written after it lands on the last sector.
    // For example, with a 32-sector array the entries start at last - 32.
    const uint64_t backupEntriesLba = last - entryArraySectors(s);

    std::vector<uint8_t> primary = gptHeader(layout, 1, last, 2, entriesCrc);
    primary.insert(primary.end(), entries.begin(), entries.end());
    out.push_back({uint64_t(s), std::move(primary)});

    std::vector<uint8_t> backup = entries;
    const std::vector<uint8_t> backupHeader =
        gptHeader(layout, last, 1, backupEntriesLba, entriesCrc);
    backup.insert(backup.end(), backupHeader.begin(), backupHeader.end());
    out.push_back({backupEntriesLba * s, std::move(backup)});
    return out;
}

}  // namespace sealcore
