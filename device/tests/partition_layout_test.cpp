/*
 * Checks the disk-layout planner and renderer: PlanLayout picks MBR or GPT from the byte size and
 * sector size and fills in partitions and identifiers, RenderLayout turns that plan into
 * offset-and-bytes writes, and GptCrc32 and Guid are tested alongside. A counting random source
 * makes every identifier predictable, so expected bytes and tool dumps can be spelled out exactly.
 * Low-level tests decode the written sectors with little-endian readers. The golden fixture writes
 * the same blocks into an image file and compares what sfdisk or fdisk print for it, failing if
 * the tool exits nonzero.
 */
#include "device/wire/partition_layout.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "device_test_support.h"
#include "platform/process.h"
#include "testsupport/test_folder.h"

namespace sealcore {

namespace {

using devicetest::kFourTB;
using devicetest::kOneTB;
// Binary tebibytes, unlike the decimal kOneTB and kFourTB; kTwoTiB / 512 is exactly 2^32 sectors,
// one more than an MBR entry's 32-bit count can hold.
constexpr uint64_t kTwoTiB = 2 * kTiB;
constexpr uint64_t kThreeTiB = 3 * kTiB;

// 01 02 03 ...: every identifier of a plan is known in advance.
RandomBytes countingRandom() {
    // The counter lives in a shared_ptr, so every copy of the returned function advances one
    // sequence. The first byte handed out is 1, so a fresh source gives 01 02 03 04 for an MBR
    // signature, read back little-endian as 0x04030201.
    auto next = std::make_shared<uint8_t>(0);
    return [next](uint8_t* out, size_t n) {
        for (size_t i = 0; i < n; ++i) out[i] = ++*next;
    };
}

// Reads four bytes little-endian, the byte order of both MBR and GPT fields; at is not checked
// against the buffer size.
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}
// Low word first, so get64 at 24 covers bytes 24 to 31 with byte 24 least significant.
uint64_t get64(const std::vector<uint8_t>& b, size_t at) {
    return uint64_t(get32(b, at)) | uint64_t(get32(b, at + 4)) << 32;
}

// On failure the EXPECT records it and an empty DiskLayout comes back, so later checks fail
// instead of value() throwing bad_optional_access.
DiskLayout plan(uint64_t bytes, uint32_t sector) {
    auto layout = PlanLayout(bytes, sector, countingRandom());
    EXPECT_TRUE(layout.has_value()) << bytes << " bytes, " << sector;
    return layout.value_or(DiskLayout{});
}

}  // namespace

// Each case pins the style and the exact partitions just below and at a threshold. At 512-byte
// sectors MBR holds up to kTwoTiB - 512 (2^32 - 1 sectors) and kTwoTiB switches to GPT; at
// 4096-byte sectors MBR still holds kTwoTiB + 4096 and kThreeTiB - 4096, and GPT begins at
// kThreeTiB.
TEST(PartitionLayout, StyleAndPartitionsAroundTheThresholds) {
    struct Case {
        const char* what;
        uint64_t bytes;
        uint32_t sector;
        PartitionStyle style;
        std::vector<std::pair<uint64_t, uint64_t>> partitions;  // first sector, count
    };
    const uint64_t t512 = kTwoTiB / 512;  // 2^32
    // MBR data starts at 2048 (512-byte) or 256 (4096-byte), both 1 MiB, and runs to the last
    // sector. In every GPT case the reserved partition is at 34 with 262144 sectors and data
    // starts at 264192; its count is totalSectors minus 67, minus its start, minus a tail of 624
    // or 78. For 4 TB: 7814037168 - 67 - 264192 - 624 = 7813772285.
    const Case cases[] = {
        {"1 TB", kOneTB, 512, PartitionStyle::Mbr, {{2048, 1953525168 - 2048}}},
        {"last MBR size in 512-byte sectors",
         kTwoTiB - 512,
         512,
         PartitionStyle::Mbr,
         {{2048, t512 - 1 - 2048}}},
        {"2 TiB: one sector too many for MBR",
         kTwoTiB,
         512,
         PartitionStyle::Gpt,
         {{34, 262144}, {264192, t512 - 67 - 264192 - 624}}},
        {"4 TB",
         kFourTB,
         512,
         PartitionStyle::Gpt,
         {{34, 262144}, {264192, 7814037168 - 67 - 264192 - 624}}},
        {"4096-byte sectors reach past 2 TiB",
         kTwoTiB + 4096,
         4096,
         PartitionStyle::Mbr,
         {{256, kTwoTiB / 4096 + 1 - 256}}},
        {"just below 3 TiB",
         kThreeTiB - 4096,
         4096,
         PartitionStyle::Mbr,
         {{256, kThreeTiB / 4096 - 1 - 256}}},
        {"3 TiB",
         kThreeTiB,
         4096,
         PartitionStyle::Gpt,
         {{34, 262144}, {264192, kThreeTiB / 4096 - 67 - 264192 - 78}}},
        {"smallest disk", kMiB + 512, 512, PartitionStyle::Mbr, {{2048, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // ChooseStyle is checked on its own as well as through PlanLayout, so both must agree on
        // each threshold.
        EXPECT_EQ(ChooseStyle(c.bytes, c.sector), c.style);
        DiskLayout l = plan(c.bytes, c.sector);
        EXPECT_EQ(l.style, c.style);
        EXPECT_EQ(l.sectorSize, c.sector);
        EXPECT_EQ(l.totalSectors, c.bytes / c.sector);
        // ASSERT rather than EXPECT, because the loop below indexes both vectors by the expected
        // count.
        ASSERT_EQ(l.partitions.size(), c.partitions.size());
        for (size_t i = 0; i < c.partitions.size(); ++i) {
            EXPECT_EQ(l.partitions[i].firstSector, c.partitions[i].first) << i;
            EXPECT_EQ(l.partitions[i].sectorCount, c.partitions[i].second) << i;
        }
        // The data partition is the last one in both styles: 2048 * 512 = 1 MiB into the disk for
        // the 1 TB case, 264192 * 512 bytes for the 512-byte GPT cases.
        EXPECT_EQ(l.dataOffsetBytes(), l.partitions.back().firstSector * c.sector);
        if (c.style == PartitionStyle::Gpt) {
            EXPECT_EQ(l.firstUsableSector, 34u);
            // Both bounds stay 34 sectors from their ends at 4096-byte sectors too.
            EXPECT_EQ(l.lastUsableSector, l.totalSectors - 34);
            // The data partition's last sector must lie strictly below lastUsableSector, not
            // merely within it.
            EXPECT_LT(l.partitions.back().firstSector + l.partitions.back().sectorCount - 1,
                      l.lastUsableSector);
        }
    }
}

// A disk of exactly 1 MiB has no sector after the 1 MiB alignment (2048 or 256 sectors), so it is
// refused at both sector sizes; zero and the sector sizes 520, 8192 and 256 are refused even for 1
// TB.
TEST(PartitionLayout, RefusesDisksWithoutRoomAndOddSectors) {
    const std::pair<uint64_t, uint32_t> refused[] = {{0, 512},     {kMiB, 512},   {kMiB, 4096},
                                                     {kOneTB, 0},  {kOneTB, 520}, {kOneTB, 8192},
                                                     {kOneTB, 256}};
    for (auto [bytes, sector] : refused)
        EXPECT_FALSE(PlanLayout(bytes, sector, countingRandom())) << bytes << " " << sector;
}

// Decodes the one MBR sector: disk signature at 440, the first 16-byte entry at 446 (boot flag,
// CHS start, type at +4, CHS end, then 32-bit start and count at +8 and +12), and 55 AA at 510.
// The count 1953523120 is 1953525168 - 2048, so the partition runs to the disk's last sector.
TEST(PartitionLayout, MbrSectorBytes) {
    DiskLayout l = plan(kOneTB, 512);
    // The signature is the first four counting bytes, 01 02 03 04, read little-endian.
    EXPECT_EQ(l.mbrSignature, 0x04030201u);
    auto writes = RenderLayout(l);
    ASSERT_EQ(writes.size(), 1u);
    const auto& s = writes[0].bytes;
    EXPECT_EQ(writes[0].offset, 0u);
    ASSERT_EQ(s.size(), 512u);
    EXPECT_EQ(get32(s, 440), 0x04030201u);
    EXPECT_EQ(s[446], 0x80);  // boot indicator
    EXPECT_EQ(s[446 + 4], 0x07);
    EXPECT_EQ((std::vector<uint8_t>(s.begin() + 447, s.begin() + 450)),
              (std::vector<uint8_t>{0x20, 0x21, 0x00}));  // CHS of sector 2048
    EXPECT_EQ((std::vector<uint8_t>(s.begin() + 451, s.begin() + 454)),
              (std::vector<uint8_t>{0xFE, 0xFF, 0xFF}));  // beyond CHS reach
    EXPECT_EQ(get32(s, 446 + 8), 2048u);
    EXPECT_EQ(get32(s, 446 + 12), 1953523120u);
    for (size_t at = 462; at < 510; ++at) EXPECT_EQ(s[at], 0) << at;  // entries 2-4 empty
    EXPECT_EQ(s[510], 0x55);
    EXPECT_EQ(s[511], 0xAA);

    // A 4096-byte sector holds the same table in its first 512 bytes.
    auto big = RenderLayout(plan(kTwoTiB + 4096, 4096));
    // With 4096-byte sectors the single write covers a whole sector; the entry starts at 256,
    // which is 1 MiB in 4096-byte sectors.
    ASSERT_EQ(big.size(), 1u);
    EXPECT_EQ(big[0].bytes.size(), 4096u);
    EXPECT_EQ(get32(big[0].bytes, 446 + 8), 256u);
    EXPECT_EQ(big[0].bytes[510], 0x55);
}

// For each sector size GPT renders three writes: the protective MBR at offset 0, the primary
// header followed by its 16384-byte entry array at LBA 1, and the backup entry array followed by
// its header, ending at the last sector. entrySectors is 32 at 512 bytes and 4 at 4096, so the
// backup write starts at last - 32 or last - 4.
TEST(PartitionLayout, GptHeadersEntriesAndChecksums) {
    for (uint32_t sector : {512u, 4096u}) {
        SCOPED_TRACE(sector);
        const uint64_t bytes = sector == 512 ? kFourTB : kThreeTiB;
        DiskLayout l = plan(bytes, sector);
        auto writes = RenderLayout(l);
        ASSERT_EQ(writes.size(), 3u);
        const uint64_t last = l.totalSectors - 1;
        const uint64_t entrySectors = 16384 / sector;

        const auto& pmbr = writes[0].bytes;
        EXPECT_EQ(pmbr[446 + 4], 0xEE);
        EXPECT_EQ(get32(pmbr, 446 + 8), 1u);
        // The protective entry covers sector 1 to the last sector, clipped to the 32-bit field:
        // for 4 TB the last sector 7814037167 exceeds 0xFFFFFFFF, so the field holds 0xFFFFFFFF;
        // for 3 TiB at 4096 bytes it holds 805306367.
        EXPECT_EQ(get32(pmbr, 446 + 12), uint32_t(std::min<uint64_t>(last, 0xFFFFFFFF)));
        // No signature here: the counting source's first bytes go to the disk GUID instead, as the
        // golden label-id 04030201-... shows.
        EXPECT_EQ(get32(pmbr, 440), 0u);

        ASSERT_EQ(writes[1].offset, sector);
        ASSERT_EQ(writes[2].offset, (last - entrySectors) * sector);
        struct Header {
            std::vector<uint8_t> header, entries;
            uint64_t my, alternate, entriesLba;
        };
        const auto& primary = writes[1].bytes;
        const auto& backup = writes[2].bytes;
        // Splits each write into header sector and entry array. The primary has the header first,
        // pointing to itself at 1, its alternate at last and its entries at 2; the backup reverses
        // the order, with its entries just before its header at last.
        const Header headers[] = {
            {std::vector<uint8_t>(primary.begin(), primary.begin() + sector),
             std::vector<uint8_t>(primary.begin() + sector, primary.end()), 1, last, 2},
            {std::vector<uint8_t>(backup.end() - sector, backup.end()),
             std::vector<uint8_t>(backup.begin(), backup.end() - sector), last, 1,
             last - entrySectors},
        };
        for (const auto& h : headers) {
            EXPECT_EQ(std::string(h.header.begin(), h.header.begin() + 8), "EFI PART");
            EXPECT_EQ(get32(h.header, 12), 92u);
            // The header CRC covers the 92-byte header with its own CRC field (bytes 16 to 19) set
            // to zero, so a copy is zeroed there before recomputing.
            std::vector<uint8_t> zeroed(h.header.begin(), h.header.begin() + 92);
            std::fill(zeroed.begin() + 16, zeroed.begin() + 20, 0);
            EXPECT_EQ(get32(h.header, 16), GptCrc32(zeroed.data(), 92));
            EXPECT_EQ(get64(h.header, 24), h.my);
            EXPECT_EQ(get64(h.header, 32), h.alternate);
            // Offsets decoded: 40 first usable, 48 last usable, 56 to 71 disk GUID, 72 entries
            // LBA, 80 entry count and 84 entry size (128 each, 128 * 128 = 16384 bytes), 88 CRC of
            // the entry array.
            EXPECT_EQ(get64(h.header, 40), 34u);
            EXPECT_EQ(get64(h.header, 48), l.totalSectors - 34);
            EXPECT_EQ(get64(h.header, 72), h.entriesLba);
            EXPECT_EQ(get32(h.header, 80), 128u);
            EXPECT_EQ(get32(h.header, 84), 128u);
            ASSERT_EQ(h.entries.size(), 16384u);
            EXPECT_EQ(get32(h.header, 88), GptCrc32(h.entries.data(), h.entries.size()));
            EXPECT_TRUE(
                std::equal(h.header.begin() + 56, h.header.begin() + 72, l.diskId.bytes.begin()));
        }
        // Entry 2: the basic data partition, its name in UTF-16LE.
        const auto& e = headers[0].entries;
        // Entry 2 sits at byte 128 of the array: type GUID at +0, first and inclusive last LBA at
        // +32 and +40, and the name at +56, two bytes per character.
        EXPECT_TRUE(std::equal(e.begin() + 128, e.begin() + 144, kBasicDataType.bytes.begin()));
        EXPECT_EQ(get64(e, 128 + 32), 264192u);
        EXPECT_EQ(get64(e, 128 + 40), 264192 + l.partitions[1].sectorCount - 1);
        EXPECT_EQ(e[128 + 56], 'B');
        EXPECT_EQ(e[128 + 57], 0);
        EXPECT_EQ(e[256], 0);  // entry 3 empty
    }
}

TEST(PartitionLayout, GuidText) {
    // The text form writes the first three fields big-endian while bytes stores them
    // little-endian, so ebd0a0a2 is stored A2 A0 D0 EB; ToString prints uppercase whatever the
    // input case. The rejected texts are empty, missing a dash with a trailing extra character,
    // holding a non-hex digit, and using a wrong separator.
    auto g = Guid::Parse("ebd0a0a2-b9e5-4433-87c0-68b6b72699c7");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->bytes[0], 0xA2);  // first field little-endian on disk
    EXPECT_EQ(g->bytes[8], 0x87);  // last eight bytes as written
    EXPECT_EQ(g->ToString(), "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
    for (const char* bad :
         {"", "EBD0A0A2B9E5-4433-87C0-68B6B72699C7x", "EBD0A0A2-B9E5-4433-87C0-68B6B72699CG",
          "EBD0A0A2+B9E5-4433-87C0-68B6B72699C7"})
        EXPECT_FALSE(Guid::Parse(bad)) << bad;
}

TEST(PartitionLayout, IdentifiersComeFromTheRandomSource) {
    // Version 4, variant 1, whatever the source gives.
    for (uint8_t fill : {0x00, 0xFF}) {
        // The version digit lands at text position 14, the first digit of the third group, and the
        // top two bits of byte 8 become 10, even for all-zero or all-0xFF input.
        Guid g = Guid::Random([fill](uint8_t* out, size_t n) { std::fill(out, out + n, fill); });
        EXPECT_EQ(g.ToString()[14], '4');
        EXPECT_EQ(g.bytes[8] & 0xC0, 0x80);
    }
    // A source that starts with zeros never gives the "no signature" value 0.
    int calls = 0;
    auto zeroFirst = [&calls](uint8_t* out, size_t n) {
        std::fill(out, out + n, calls++ == 0 ? 0 : 0x5A);
    };
    // The first draw is all zeros; the plan ends up with 5A 5A 5A 5A from a later call, which is
    // why the stub counts its calls.
    EXPECT_EQ(PlanLayout(kOneTB, 512, zeroFirst)->mbrSignature, 0x5A5A5A5Au);

    // The system source: no two disks share an identifier.
    std::set<uint32_t> signatures;
    std::set<std::string> ids;
    for (int i = 0; i < 16; ++i) {
        // With SystemRandomBytes, 16 MBR plans must give 16 distinct signatures and 16 GPT plans
        // 48 distinct GUIDs, a disk GUID plus two partition GUIDs each; any repeat shrinks a set
        // and fails the count.
        signatures.insert(PlanLayout(kOneTB, 512, SystemRandomBytes)->mbrSignature);
        auto gpt = *PlanLayout(kFourTB, 512, SystemRandomBytes);
        ids.insert(gpt.diskId.ToString());
        for (const auto& p : gpt.partitions) ids.insert(p.id.ToString());
    }
    EXPECT_EQ(signatures.size(), 16u);
    EXPECT_EQ(ids.size(), 48u);
}

// The tables as the system's partitioning tools read them from image files.
class PartitionLayoutGolden : public ::testing::Test {
  protected:
    // Builds a disk image of exactly bytes: the file is truncated, extended with zeros, then each
    // rendered write is placed at its byte offset. The image path is appended to argv and the tool
    // runs with a 30-second limit; a nonzero exit fails the test with the tool's output attached.
    std::string dumpOf(uint64_t bytes, uint32_t sector, std::vector<std::string> argv) {
        const auto image = folder_.path() / "disk.img";
        auto layout = PlanLayout(bytes, sector, countingRandom());
        EXPECT_TRUE(layout);
        // An empty result makes the caller's comparison fail as well, without writing an image.
        if (!layout) return {};
        { std::ofstream(image, std::ios::binary | std::ios::trunc); }
        std::filesystem::resize_file(image, bytes);  // sparse
        {
            std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
            for (const auto& w : RenderLayout(*layout)) {
                f.seekp(std::streamoff(w.offset));
                f.write(reinterpret_cast<const char*>(w.bytes.data()),
                        std::streamsize(w.bytes.size()));
            }
        }
        argv.push_back(image.string());
        auto run = platform::process::capture(argv, std::chrono::seconds(30), {}, false);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        // The folder differs per run.
        return std::regex_replace(run.output, std::regex(folder_.path().string() + "/"), "");
    }

    TestFolder folder_;
};

// The label-id is the counting signature 0x04030201; the second image is the largest MBR case,
// whose size 4294965247 is 2^32 - 1 - 2048 sectors.
TEST_F(PartitionLayoutGolden, Mbr512) {
    EXPECT_EQ(dumpOf(kOneTB, 512, {"sfdisk", "-d"}),
              "label: dos\n"
              "label-id: 0x04030201\n"
              "device: disk.img\n"
              "unit: sectors\n"
              "sector-size: 512\n"
              "\n"
              "disk.img1 : start=        2048, size=  1953523120, type=7, bootable\n");
    EXPECT_EQ(dumpOf(kTwoTiB - 512, 512, {"sfdisk", "-d"}),
              "label: dos\n"
              "label-id: 0x04030201\n"
              "device: disk.img\n"
              "unit: sectors\n"
              "sector-size: 512\n"
              "\n"
              "disk.img1 : start=        2048, size=  4294965247, type=7, bootable\n");
}

// Identifiers follow the counting source in order: disk GUID from bytes 0x01 to 0x10, reserved
// partition from 0x11 to 0x20, data partition from 0x21 to 0x30, each with the version and variant
// bits set over two bytes (08 becomes 48, 09 becomes 89). last-lba is 4294967296 - 34 =
// 4294967262.
TEST_F(PartitionLayoutGolden, Gpt512) {
    EXPECT_EQ(dumpOf(kTwoTiB, 512, {"sfdisk", "-d"}),
              "label: gpt\n"
              "label-id: 04030201-0605-4807-890A-0B0C0D0E0F10\n"
              "device: disk.img\n"
              "unit: sectors\n"
              "first-lba: 34\n"
              "last-lba: 4294967262\n"
              "sector-size: 512\n"
              "\n"
              "disk.img1 : start=          34, size=      262144, "
              "type=E3C9E316-0B5C-4DB8-817D-F92DF00215AE, "
              "uuid=14131211-1615-4817-991A-1B1C1D1E1F20, name=\"Reserved partition\"\n"
              "disk.img2 : start=      264192, size=  4294702413, "
              "type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, "
              "uuid=24232221-2625-4827-A92A-2B2C2D2E2F30, name=\"Basic data partition\"\n");
    EXPECT_EQ(dumpOf(kFourTB, 512, {"sfdisk", "-d"}),
              "label: gpt\n"
              "label-id: 04030201-0605-4807-890A-0B0C0D0E0F10\n"
              "device: disk.img\n"
              "unit: sectors\n"
              "first-lba: 34\n"
              "last-lba: 7814037134\n"
              "sector-size: 512\n"
              "\n"
              "disk.img1 : start=          34, size=      262144, "
              "type=E3C9E316-0B5C-4DB8-817D-F92DF00215AE, "
              "uuid=14131211-1615-4817-991A-1B1C1D1E1F20, name=\"Reserved partition\"\n"
              "disk.img2 : start=      264192, size=  7813772285, "
              "type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, "
              "uuid=24232221-2625-4827-A92A-2B2C2D2E2F30, name=\"Basic data partition\"\n");
    // Both copies consistent, checksums right.
    std::string verify = dumpOf(kFourTB, 512, {"sfdisk", "-V"});
    // Only this phrase is matched, so the rest of the verify output may vary.
    EXPECT_NE(verify.find("No errors detected."), std::string::npos) << verify;
}

// sfdisk reads image files in 512-byte sectors only; fdisk takes the size.
// Its columns are as wide as the image path, so runs of blanks count as one.
TEST_F(PartitionLayoutGolden, Sectors4096) {
    auto squeezed = [](const std::string& text) {
        return std::regex_replace(text, std::regex(" +"), " ");
    };
    // Boot and Id columns suit the dos label; the GPT case below asks for Type-UUID, UUID and Name
    // instead.
    const std::vector<std::string> mbrColumns{"fdisk", "-b", "4096",
                                              "-l",    "-o", "Device,Boot,Start,End,Sectors,Id"};
    // End is Start + Sectors - 1: 256 + 536870657 - 1 = 536870912, the last of 536870913 sectors,
    // so the one partition fills the disk.
    EXPECT_EQ(squeezed(dumpOf(kTwoTiB + 4096, 4096, mbrColumns)),
              "Disk disk.img: 2 TiB, 2199023259648 bytes, 536870913 sectors\n"
              "Units: sectors of 1 * 4096 = 4096 bytes\n"
              "Sector size (logical/physical): 4096 bytes / 4096 bytes\n"
              "I/O size (minimum/optimal): 4096 bytes / 4096 bytes\n"
              "Disklabel type: dos\n"
              "Disk identifier: 0x04030201\n"
              "\n"
              "Device Boot Start End Sectors Id\n"
              "disk.img1 * 256 536870912 536870657 7\n");
    EXPECT_EQ(squeezed(dumpOf(kThreeTiB - 4096, 4096, mbrColumns)),
              "Disk disk.img: 3 TiB, 3298534879232 bytes, 805306367 sectors\n"
              "Units: sectors of 1 * 4096 = 4096 bytes\n"
              "Sector size (logical/physical): 4096 bytes / 4096 bytes\n"
              "I/O size (minimum/optimal): 4096 bytes / 4096 bytes\n"
              "Disklabel type: dos\n"
              "Disk identifier: 0x04030201\n"
              "\n"
              "Device Boot Start End Sectors Id\n"
              "disk.img1 * 256 805306366 805306111 7\n");
    // At 4096-byte sectors GPT keeps the same sector numbers as at 512 bytes (reserved 34 to
    // 262177, data from 264192); data ends at 264192 + 805042031 - 1 = 805306222.
    EXPECT_EQ(squeezed(dumpOf(kThreeTiB, 4096,
                              {"fdisk", "-b", "4096", "-l", "-o",
                               "Device,Start,End,Sectors,Type-UUID,UUID,Name"})),
              "Disk disk.img: 3 TiB, 3298534883328 bytes, 805306368 sectors\n"
              "Units: sectors of 1 * 4096 = 4096 bytes\n"
              "Sector size (logical/physical): 4096 bytes / 4096 bytes\n"
              "I/O size (minimum/optimal): 4096 bytes / 4096 bytes\n"
              "Disklabel type: gpt\n"
              "Disk identifier: 04030201-0605-4807-890A-0B0C0D0E0F10\n"
              "\n"
              "Device Start End Sectors Type-UUID UUID Name\n"
              "disk.img1 34 262177 262144 E3C9E316-0B5C-4DB8-817D-F92DF00215AE "
              "14131211-1615-4817-991A-1B1C1D1E1F20 Reserved partition\n"
              "disk.img2 264192 805306222 805042031 EBD0A0A2-B9E5-4433-87C0-68B6B72699C7 "
              "24232221-2625-4827-A92A-2B2C2D2E2F30 Basic data partition\n");
}

}  // namespace sealcore
