/*
 * Tests choosing a file system by name and size, the argument vectors built for each formatting
 * tool, fitting labels, and MakeFileSystemOnRegion end to end. The end-to-end cases format one
 * region of an image file with the real mkfs tools. blkid then checks the type and label, and the
 * tests check that sector-sized markers just before and after the region survive and that the
 * scratch folder is left empty. Shell scripts in place of the tools cover hangs, refused labels,
 * failing tools and tools that cannot start. In those cases the image disk must record no calls.
 */
#include "device/format/filesystem_tools.h"

#include <gtest/gtest.h>

#include <fstream>

#include "bytes/order.h"
#include "format_test_support.h"
#include "image_disk.h"
#include "platform/process.h"
#include "testsupport/test_folder.h"

namespace sealcore {

namespace {

using Argv = std::vector<std::string>;

// Runs blkid in low-level probe mode at the given byte offset of the image and returns the value
// of one tag, with its trailing newline removed. The result is empty when blkid prints nothing.
std::string probe(const std::filesystem::path& image, uint64_t offset, const char* tag) {
    auto run = platform::process::capture(
        {"blkid", "-p", "-O", std::to_string(offset), "-o", "value", "-s", tag, image.string()},
        std::chrono::seconds(30), {}, false);
    std::string out = run.output;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

class FileSystemTools_ : public ::testing::Test {
  protected:
    void SetUp() override { std::filesystem::create_directory(scratch()); }

    std::filesystem::path scratch() const { return folder_.path() / "scratch"; }
    // Used after every run to show that formatting left no temporary files behind.
    bool scratchEmpty() const { return std::filesystem::is_empty(scratch()); }

    FileSystemTools tools() const {
        FileSystemTools t;
        t.scratchFolder = scratch();
        return t;
    }

    // A stand-in tool: a shell script run by its own interpreter line.
    std::string fakeTool(const std::string& name, const std::string& body) {
        return writeFakeTool(folder_.path(), name, body);
    }

    // Every image is made at the same path, disk.img, inside the test's folder.
    std::shared_ptr<ImageDiskState> disk(uint64_t bytes, uint32_t sector) {
        return ImageDiskState::Create(folder_.path() / "disk.img", bytes, sector);
    }

    TestFolder folder_;
};

}  // namespace

// Names match regardless of case but must match exactly otherwise: a trailing blank or newline, or
// a name not listed, gives nothing.
TEST(FileSystemChoice, NamesAndSizeRules) {
    EXPECT_EQ(FileSystemFromName("exFAT"), FileSystemKind::ExFat);
    EXPECT_EQ(FileSystemFromName("EXFAT"), FileSystemKind::ExFat);
    EXPECT_EQ(FileSystemFromName("ntfs"), FileSystemKind::Ntfs);
    EXPECT_EQ(FileSystemFromName("FAT32"), FileSystemKind::Fat32);
    for (const char* other : {"", "FAT", "ext4", "exFAT ", "NTFS\n"})
        EXPECT_FALSE(FileSystemFromName(other)) << other;
    EXPECT_STREQ(FileSystemName(FileSystemKind::ExFat), "exFAT");
    EXPECT_STREQ(FileSystemName(FileSystemKind::Ntfs), "NTFS");
    EXPECT_STREQ(FileSystemName(FileSystemKind::Fat32), "FAT32");

    // The default switches from FAT32 to NTFS between 32 and 33, and the large allocation unit is
    // wanted from 2049 on.
    EXPECT_EQ(DefaultFileSystem(0), FileSystemKind::Fat32);
    EXPECT_EQ(DefaultFileSystem(32), FileSystemKind::Fat32);
    EXPECT_EQ(DefaultFileSystem(33), FileSystemKind::Ntfs);
    EXPECT_FALSE(WantsLargeAllocationUnit(2048));
    EXPECT_TRUE(WantsLargeAllocationUnit(2049));

    EXPECT_TRUE(CanMakeFileSystem(FileSystemKind::ExFat, 512));
    // exFAT is refused on 4096-byte sectors, and the refusal's message names the sector size.
    const platform::Status refused = CanMakeFileSystem(FileSystemKind::ExFat, 4096);
    EXPECT_FALSE(refused);
    EXPECT_NE(refused.message.find("4096"), std::string::npos);
    EXPECT_TRUE(CanMakeFileSystem(FileSystemKind::Ntfs, 4096));
    EXPECT_TRUE(CanMakeFileSystem(FileSystemKind::Fat32, 4096));
}

TEST(FileSystemChoice, ArgumentVectors) {
    struct Case {
        const char* what;
        FileSystemJob job;
        bool withLabel;
        Argv argv;
    };
    // Dashes, a shell substitution and quotes: this label must reach the tool as one argument,
    // byte for byte.
    const std::string odd = "-x $(y) 'q\"";
    // A vector, not an array: GCC 12 at -O2 misreads the array's strings as uninitialised.
    const std::vector<Case> cases = {
        {"exFAT, label, 1 MiB units",
         {FileSystemKind::ExFat, odd, 512, 1 << 20, 1 << 30, true},
         true,
         {"tool", "-L", odd, "-c", "1M", "T"}},
        {"exFAT without its label",
         {FileSystemKind::ExFat, "Name", 512, 1 << 20, 1 << 30, false},
         false,
         {"tool", "T"}},
        {"exFAT, empty label",
         {FileSystemKind::ExFat, "", 512, 1 << 20, 1 << 30, false},
         true,
         {"tool", "T"}},
        {"NTFS in a GPT, 512-byte sectors",
         {FileSystemKind::Ntfs, "Data", 512, 264192ull * 512, 1ull << 40, true},
         true,
         {"tool", "-Q", "-F", "-s", "512", "-p", "264192", "-H", "255", "-S", "63", "-L", "Data",
          "-c", "1048576", "T"}},
        {"NTFS, 4096-byte sectors",
         {FileSystemKind::Ntfs, "", 4096, 1 << 20, 1 << 30, false},
         true,
         {"tool", "-Q", "-F", "-s", "4096", "-p", "256", "-H", "255", "-S", "63", "T"}},
        {"FAT32 keeps its own units",
         {FileSystemKind::Fat32, "BACKUP", 512, 1 << 20, 1 << 30, true},
         true,
         {"tool", "-F", "32", "-S", "512", "-h", "2048", "-n", "BACKUP", "T"}},
    };
    // The job's last field asks for 1 MiB allocation units: exFAT gets -c 1M and NTFS -c 1048576,
    // while FAT32 ignores it. NTFS and FAT32 get the region's start in sectors, for example 1 MiB
    // / 4096 = 256 for -p and 1 MiB / 512 = 2048 for -h. A label is passed only when withLabel is
    // set and the label is not empty.
    for (const auto& c : cases)
        EXPECT_EQ(MakeFileSystemArguments(c.job, "tool", "T", c.withLabel), c.argv) << c.what;

    FileSystemTools t;
    EXPECT_EQ(t.programFor(FileSystemKind::ExFat), "mkfs.exfat");
    EXPECT_EQ(t.programFor(FileSystemKind::Ntfs), "mkfs.ntfs");
    EXPECT_EQ(t.programFor(FileSystemKind::Fat32), "mkfs.vfat");
}

// The limit is 11 characters for exFAT and FAT32 and 32 for NTFS. exFAT counts 16-bit units and
// never splits a pair. exFAT and FAT32 replace forbidden characters with '_', FAT32 also replacing
// non-ASCII letters, while NTFS keeps them all. The report joins each change with "; ".
TEST(FileSystemChoice, LabelsFitTheirFileSystem) {
    const struct {
        FileSystemKind kind;
        std::string label;
        std::string fitted;
        std::string changed;
    } cases[] = {
        {FileSystemKind::ExFat, "Travel ÜB", "Travel ÜB", ""},
        {FileSystemKind::ExFat, "ReisefotosAlpina", "ReisefotosA", "cut to 11 characters"},
        {FileSystemKind::ExFat, "Fotos Über Alles", "Fotos Über",
         "cut to 11 characters; blanks the cut left at the end removed"},
        // 10 units and a character of two: the pair is not split.
        {FileSystemKind::ExFat, "0123456789\U0001F600x", "0123456789", "cut to 11 characters"},
        // exFAT forbids in labels what it forbids in names.
        {FileSystemKind::ExFat, "a:b*c?", "a_b_c_", "characters exFAT cannot hold became '_'"},
        {FileSystemKind::ExFat, "\"q\"\t<>|/\\", "_q_______",
         "characters exFAT cannot hold became '_'"},
        {FileSystemKind::Ntfs, std::string(40, 'n'), std::string(32, 'n'), "cut to 32 characters"},
        {FileSystemKind::Ntfs, "Photos and Videos of the Family 2019-202",
         "Photos and Videos of the Family",
         "cut to 32 characters; blanks the cut left at the end removed"},
        {FileSystemKind::Ntfs, "a:b*c?", "a:b*c?", ""},
        {FileSystemKind::Ntfs, "Données 1", "Données 1", ""},
        {FileSystemKind::Fat32, "BACKUP", "BACKUP", ""},
        {FileSystemKind::Fat32, "ReisefotosAlpina", "ReisefotosA", "cut to 11 characters"},
        {FileSystemKind::Fat32, "Über", "_ber", "characters FAT32 cannot hold became '_'"},
        {FileSystemKind::Fat32, "a.b,c;d:e", "a_b_c_d_e",
         "characters FAT32 cannot hold became '_'"},
        {FileSystemKind::Fat32, "  Drive", "Drive", "leading blanks removed"},
        {FileSystemKind::Fat32, "Fotos Über Alles", "Fotos _ber",
         "characters FAT32 cannot hold became '_'; cut to 11 characters; blanks the cut left "
         "at the end removed"},
        {FileSystemKind::Fat32, "", "", ""},
    };
    for (const auto& c : cases) {
        // Starting from "stale" shows that FitLabel overwrites the report even when nothing
        // changed.
        std::string changed = "stale";
        EXPECT_EQ(FitLabel(c.kind, c.label, &changed), c.fitted) << c.label;
        EXPECT_EQ(changed, c.changed) << c.label;
    }
}

// The real tools: the file system lands in the region and nowhere else.
TEST_F(FileSystemTools_, MakesEachFileSystemInItsRegion) {
    struct Case {
        FileSystemKind kind;
        uint32_t sector;
        std::string label;
        const char* type;
        std::string wantLabel;
        bool labelDropped;
    };
    // wantLabel is what blkid should read back after fitting; for example, FAT32 turns "Photos:
    // 2024" into "Photos_ 2024" and cuts it to 11 characters, "Photos_ 202".
    const Case cases[] = {
        {FileSystemKind::ExFat, 512, "-x $(y) 'q\"", "exfat", "-x $(y) 'q_", false},
        {FileSystemKind::Ntfs, 512, "Ünï cöde; rm", "ntfs", "Ünï cöde; rm", false},
        {FileSystemKind::Ntfs, 4096, "Big sectors", "ntfs", "Big sectors", false},
        {FileSystemKind::Fat32, 512, "BACKUP", "vfat", "BACKUP", false},
        // Labels fitted to what the file system holds, not dropped.
        {FileSystemKind::Fat32, 4096, "Ünï", "vfat", "_n_", false},
        {FileSystemKind::ExFat, 512, "ReisefotosAlpina", "exfat", "ReisefotosA", false},
        {FileSystemKind::Fat32, 512, "Photos: 2024", "vfat", "Photos_ 202", false},
    };
    // The region starts at 1 MiB and runs 300 MiB. The image is 1 MiB longer, so a sector exists
    // after the region's end.
    const uint64_t region = 1 << 20;
    const uint64_t length = 300ull << 20;  // FAT32 in 4096-byte sectors needs 256 MiB
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(FileSystemName(c.kind)) + " " + std::to_string(c.sector));
        auto state = disk(region + length + (1 << 20), c.sector);
        // 0xA5 marker sectors sit right before and right after the region; any write that strays
        // outside the region changes one of them.
        const std::vector<uint8_t> marker(c.sector, 0xA5);
        state->write(region - c.sector, marker.data(), marker.size());
        state->write(region + length, marker.data(), marker.size());

        ImageDisk device(state);
        FileSystemJob job{c.kind, c.label, c.sector, region, length, false};
        auto outcome = MakeFileSystemOnRegion(device, job, tools());
        ASSERT_TRUE(outcome.ok) << outcome.message;
        EXPECT_EQ(outcome.labelDropped, c.labelDropped);
        EXPECT_EQ(probe(state->image, region, "TYPE"), c.type);
        EXPECT_EQ(probe(state->image, region, "LABEL"), c.wantLabel);
        EXPECT_EQ(state->read(region - c.sector, c.sector), marker);
        EXPECT_EQ(state->read(region + length, c.sector), marker);
        // exFAT is skipped here. For NTFS and FAT32, the hidden-sector field must equal the
        // region's start in sectors, for example 1 MiB / 4096 = 256.
        if (c.kind != FileSystemKind::ExFat) {
            auto boot = state->read(region, c.sector);
            EXPECT_EQ(boot[11] | boot[12] << 8, int(c.sector));             // bytes per sector
            EXPECT_EQ(bytes::le32(boot.data() + 0x1C), region / c.sector);  // hidden sectors
        }
        EXPECT_TRUE(scratchEmpty());
    }
}

TEST_F(FileSystemTools_, AHangingToolIsStoppedAndNothingIsWritten) {
    auto state = disk(64 << 20, 512);
    ImageDisk device(state);
    FileSystemTools t = tools();
    // exec makes sleep the tool's own process, so stopping that process ends the wait.
    t.exfatProgram = fakeTool("hangs", "exec sleep 30");
    t.timeout = std::chrono::milliseconds(300);
    FileSystemJob job{FileSystemKind::ExFat, "Name", 512, 1 << 20, 32 << 20, false};

    const auto started = std::chrono::steady_clock::now();
    auto outcome = MakeFileSystemOnRegion(device, job, t);
    // With a 300 ms timeout, finishing well under 10 s shows the tool was stopped long before its
    // 30 s sleep ended.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.timedOut);
    EXPECT_FALSE(outcome.labelDropped);  // a hang is not retried
    EXPECT_TRUE(state->calls.empty());
    EXPECT_TRUE(scratchEmpty());
}

TEST_F(FileSystemTools_, ARefusedLabelIsDroppedButAFailingToolFails) {
    const auto runs = folder_.path() / "runs";
    const std::string log = "echo \"$*\" >> '" + runs.string() + "'\n";
    FileSystemJob job{FileSystemKind::ExFat, "Name", 512, 1 << 20, 32 << 20, false};
    {
        auto state = disk(64 << 20, 512);
        ImageDisk device(state);
        FileSystemTools t = tools();
        // The script exits with 3 whenever -L is among its arguments. The run with the label
        // fails, a second run without it succeeds, and labelDropped reports this.
        t.exfatProgram =
            fakeTool("picky", log + "for a; do [ \"$a\" = -L ] && exit 3; done; exit 0");
        auto outcome = MakeFileSystemOnRegion(device, job, t);
        EXPECT_TRUE(outcome.ok) << outcome.message;
        EXPECT_TRUE(outcome.labelDropped);
        std::ifstream in(runs);
        std::string first, second;
        std::getline(in, first);
        std::getline(in, second);
        // The first run starts with "-L Name" before the target path; the second starts with the
        // path itself.
        EXPECT_EQ(first.rfind("-L Name /", 0), 0u) << first;
        EXPECT_EQ(second.rfind("/", 0), 0u) << second;
    }
    // Clears the log so the next block counts only its own runs.
    std::filesystem::remove(runs);
    {
        auto state = disk(64 << 20, 512);
        ImageDisk device(state);
        FileSystemTools t = tools();
        t.exfatProgram = fakeTool("broken", log + "echo disk full >&2; exit 1");
        // An empty label gives no -L, so this failure cannot be put down to the label, and exactly
        // one run is expected.
        job.label.clear();
        auto outcome = MakeFileSystemOnRegion(device, job, t);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_NE(outcome.message.find("disk full"), std::string::npos) << outcome.message;
        EXPECT_TRUE(state->calls.empty());
        std::ifstream in(runs);
        std::string line;
        int count = 0;
        while (std::getline(in, line)) ++count;
        EXPECT_EQ(count, 1);
    }
    {
        auto state = disk(64 << 20, 512);
        ImageDisk device(state);
        FileSystemTools t = tools();
        // A path where no program exists, so the tool cannot be started at all.
        t.exfatProgram = (folder_.path() / "no-such-tool").string();
        auto outcome = MakeFileSystemOnRegion(device, job, t);
        EXPECT_FALSE(outcome.ok);
        EXPECT_NE(outcome.message.find("cannot be started"), std::string::npos) << outcome.message;
    }
    EXPECT_TRUE(scratchEmpty());
}

TEST_F(FileSystemTools_, RefusesRegionsOutOfSectorsAndExfatOnLargeSectors) {
    auto state = disk(64 << 20, 4096);
    ImageDisk device(state);
    // On a 4096-byte-sector disk: a start at byte 512, a length 512 bytes past whole sectors, a
    // zero length, and exFAT on large sectors. Each job must be refused before anything touches
    // the disk.
    const FileSystemJob bad[] = {
        {FileSystemKind::Ntfs, "", 4096, 512, 32 << 20, false},
        {FileSystemKind::Ntfs, "", 4096, 1 << 20, (32 << 20) + 512, false},
        {FileSystemKind::Ntfs, "", 4096, 1 << 20, 0, false},
        {FileSystemKind::ExFat, "", 4096, 1 << 20, 32 << 20, false},
    };
    for (const auto& job : bad) EXPECT_FALSE(MakeFileSystemOnRegion(device, job, tools()).ok);
    EXPECT_TRUE(state->calls.empty());
}

}  // namespace sealcore
