/*
 * Runs CFormatDisk against a sparse image file and checks, for each case, the partition table, the
 * file system type and label, the order of calls on the disk, the trace lines, the sleeps and the
 * retries. The fixture gives the formatter a disk opener that answers only drive 7 and a volume
 * finder that reports /media/new/ while volumeShows_ is set. It also supplies file system tools
 * that a test can swap for shell scripts that fail, hang or record their arguments. Results are
 * read back from the image with blkid and sfdisk dumps and from the trace log.
 */
#include "device/format/format_disk.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "device/transport/device_sleep.h"
#include "device_test_support.h"
#include "format_test_support.h"
#include "image_disk.h"
#include "platform/process.h"
#include "platform/sparse_file.h"
#include "testsupport/test_folder.h"

namespace sealcore {

namespace {

using namespace std::chrono_literals;

using devicetest::kFourTB;
using devicetest::kOneTB;
constexpr uint64_t kGiB = 1ull << 30;

class FormatDiskTest : public FormatTraceTest {
  protected:
    // tools_ uses the scratch folder as its working folder, so it is created before any format
    // runs.
    void SetUp() override {
        FormatTraceTest::SetUp();
        std::filesystem::create_directory(folder_.path() / "scratch");
    }

    std::shared_ptr<ImageDiskState> disk(uint64_t bytes, uint32_t sector = 512) {
        return ImageDiskState::Create(folder_.path() / "disk.img", bytes, sector);
    }

    // A formatter on the image: drive 7 opens it, the new volume shows at /media/new/.
    std::unique_ptr<CFormatDisk> formatter(std::shared_ptr<ImageDiskState> state,
                                           FormatFlavor flavor = {}) {
        auto f = std::make_unique<CFormatDisk>(flavor);
        // Only drive 7 opens. Any other number fails with ENOENT and "no such drive", as the trace
        // in the drive-9 test shows.
        f->SetDiskOpener([state](int n) {
            using R = platform::Result<std::unique_ptr<platform::StorageDevice>>;
            if (n != 7) return R::failure(ENOENT, "no such drive");
            return R::of(std::make_unique<ImageDisk>(state));
        });
        // Counts every lookup; drive 7 resolves to /media/new/ unless volumeShows_ is false.
        f->SetVolumeFinder([this](int n, std::string* root) {
            ++lookups_;
            if (n != 7 || !volumeShows_) return false;
            *root = "/media/new/";
            return true;
        });
        f->SetTools(tools_);
        return f;
    }

    // Passes root_ as the caller's root, which a successful format replaces. Returns 1 for an ok
    // status and 0 otherwise, and the formatter must report itself done in both cases.
    int format(CFormatDisk& f, std::optional<std::string> fileSystem,
               std::optional<std::string> label) {
        f.SetTask(7, &root_, 0, std::move(fileSystem), std::move(label));
        const platform::Status outcome = f.Start();
        EXPECT_TRUE(f.IsDone());
        return outcome.ok() ? 1 : 0;
    }

    // The trace lines, blank lines left out.
    std::vector<std::string> logLines() {
        // Flushed and rewound so that everything written to log_ is read from the start.
        std::fflush(log_);
        std::rewind(log_);
        std::vector<std::string> lines;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, log_)) {
            std::string line(buffer);
            while (!line.empty() && line.back() == '\n') line.pop_back();
            if (!line.empty()) lines.push_back(line);
        }
        return lines;
    }

    int countLines(const std::string& prefix) {
        int n = 0;
        // rfind(prefix, 0) == 0 is true only when the line starts with prefix.
        for (const auto& l : logLines()) n += l.rfind(prefix, 0) == 0;
        return n;
    }

    std::string fakeTool(const std::string& name, const std::string& body) {
        return writeFakeTool(folder_.path(), name, body);
    }

    std::string probe(const ImageDiskState& s, uint64_t offset, const char* tag) {
        return blkidValue(s.image, offset, tag);
    }

    std::string sfdisk(const ImageDiskState& s) { return sfdiskDump(s.image, "disk.img"); }

    // True only if the extent query succeeds and finds no data extents, meaning the sparse image
    // received no writes at all.
    bool nothingWritten(const ImageDiskState& s) {
        auto extents = platform::dataExtents(s.image);
        return extents && extents.value.empty();
    }

    TestFolder folder_;
    FileSystemTools tools_{"mkfs.exfat", "mkfs.ntfs", "mkfs.vfat", std::chrono::minutes(2),
                           folder_.path() / "scratch"};
    // The caller's root before formatting; only a mounted new volume changes it.
    std::string root_ = "/media/old/";
    bool volumeShows_ = true;
    int lookups_ = 0;
};

}  // namespace

TEST_F(FormatDiskTest, OneTerabyteGetsOneMbrPartitionWithExfat) {
    auto state = disk(kOneTB);
    auto f = formatter(state);
    // A label with quotes and a dollar sign reaches the volume unchanged.
    ASSERT_EQ(format(*f, "exFAT", "My 'Dr' $1"), 1);

    EXPECT_EQ(root_, "/media/new/");
    EXPECT_EQ(probe(*state, 1 << 20, "TYPE"), "exfat");
    EXPECT_EQ(probe(*state, 1 << 20, "LABEL"), "My 'Dr' $1");
    const std::string table = sfdisk(*state);
    // On 1 TB the one MBR partition starts at sector 2048, that is 2048 × 512 = 1 MiB, the same
    // offset the probes use.
    EXPECT_NE(table.find("disk.img1 : start=        2048, size=  1953523120, type=7, bootable"),
              std::string::npos)
        << table;

    // Taken exclusively before anything is written; re-read and given back at the end.
    const auto& calls = state->calls;
    // The lock comes before the wipe and the first 512-byte write; at the end come a flush, a
    // reread and the unlock.
    ASSERT_GE(calls.size(), 6u);
    EXPECT_EQ(calls[0], "lock");
    EXPECT_EQ(calls[1], "wipe");
    EXPECT_EQ(calls[2], "write@0+512");
    EXPECT_EQ(calls[3], "flush");
    EXPECT_EQ(calls[calls.size() - 3], "flush");
    EXPECT_EQ(calls[calls.size() - 2], "reread");
    EXPECT_EQ(calls.back(), "unlock");

    auto lines = logLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "1:FormatDisk start()...");
    EXPECT_EQ(lines[1], "1:InitDisk() start...");
    // The signature is logged as a signed number, so it may be negative; the GPT test expects no
    // signature line.
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("1:Signature = -?[0-9]+"))) << lines[2];
    EXPECT_EQ(lines[3], "1:InitDisk() end...");
    EXPECT_EQ(lines[4], "1:FormatDisk end()...");
    EXPECT_EQ(sleeps_, (std::vector<int>{1000, 500}));
}

// Also: a name longer than exFAT's 11 characters is cut to fit, and does not
// cost the format.
TEST_F(FormatDiskTest, FourTerabytesGetGptAndOneMebibyteClusters) {
    auto state = disk(kFourTB);
    auto f = formatter(state);
    ASSERT_EQ(format(*f, "exFAT", "Sixteen letters!"), 1);

    // The GPT data partition starts at sector 264192, 264192 × 512 = 135266304 bytes in.
    const uint64_t data = 264192ull * 512;
    EXPECT_EQ(probe(*state, data, "TYPE"), "exfat");
    EXPECT_EQ(probe(*state, data, "LABEL"), "Sixteen let");
    EXPECT_EQ(state->read(data, 512)[109], 11);  // 2^11 sectors of 512 per cluster
    const std::string table = sfdisk(*state);
    EXPECT_NE(table.find("label: gpt"), std::string::npos) << table;
    EXPECT_NE(table.find("name=\"Basic data partition\""), std::string::npos) << table;
    EXPECT_EQ(countLines("1:InitDisk()->CreateDiskGpt()..."), 1);
    EXPECT_EQ(countLines("1:Signature"), 0);
}

TEST_F(FormatDiskTest, WithoutAFileSystemTheSizeChooses) {
    struct Case {
        uint64_t bytes;
        const char* type;
    };
    // 32 GiB is formatted as vfat and 33 GiB as ntfs.
    for (const Case& c : {Case{32 * kGiB, "vfat"}, Case{33 * kGiB, "ntfs"}}) {
        SCOPED_TRACE(c.type);
        auto state = disk(c.bytes);
        auto f = formatter(state);
        ASSERT_EQ(format(*f, std::nullopt, std::nullopt), 1);
        EXPECT_EQ(probe(*state, 1 << 20, "TYPE"), c.type);
    }
}

TEST_F(FormatDiskTest, AFailingToolFailsBothAttemptsAndTheTableStays) {
    tools_.exfatProgram = fakeTool("fails", "exit 1");
    auto state = disk(kOneTB);
    auto f = formatter(state);
    EXPECT_EQ(format(*f, "exFAT", std::nullopt), 0);

    // One attempt's trace, with parentheses and dots escaped for the regex.
    std::string attempt =
        "1:FormatDisk start\\(\\)\\.\\.\\.\n1:InitDisk\\(\\) start\\.\\.\\.\n"
        "1:Signature = -?[0-9]+\n1:InitDisk\\(\\) end\\.\\.\\.\n"
        "1:FormatDisk end\\(\\)\\.\\.\\.\n";
    std::string all;
    for (const auto& l : logLines()) all += l + "\n";
    // Two full attempts, each followed by its Retry line numbered from 0.
    EXPECT_TRUE(std::regex_match(
        all, std::regex(attempt + "1:Retry 0 format disk\n" + attempt + "1:Retry 1 format disk\n")))
        << all;
    // The MBR table written in the attempt stays, although the tool failed.
    EXPECT_NE(sfdisk(*state).find("type=7"), std::string::npos);
    EXPECT_EQ(root_, "/media/old/");  // no new volume, no lookup
    EXPECT_EQ(lookups_, 0);
    int rereads = 0, unlocks = 0;
    for (const auto& c : state->calls) {
        rereads += c == "reread";
        unlocks += c == "unlock";
    }
    // Each attempt rereads and unlocks once, so the disk is given back after a failed attempt too.
    EXPECT_EQ(rereads, 2);
    EXPECT_EQ(unlocks, 2);
}

TEST_F(FormatDiskTest, AHangingToolIsStopped) {
    // exec lets sleep replace the script's shell, so the tool runs 30 s unless stopped; the 200 ms
    // timeout must end it once per attempt.
    tools_.exfatProgram = fakeTool("hangs", "exec sleep 30");
    tools_.timeout = 200ms;
    auto state = disk(kOneTB);
    auto f = formatter(state);
    EXPECT_EQ(format(*f, "exFAT", std::nullopt), 0);
    EXPECT_EQ(countLines("1:CreateProcess timeout."), 2);
}

TEST_F(FormatDiskTest, RefusalsWriteNothing) {
    struct Case {
        const char* what;
        uint64_t bytes;
        uint32_t sector;
        std::optional<std::string> fileSystem;
        bool busy;
        const char* line;  // expected in the trace, when not empty
    };
    const Case cases[] = {
        {"volume in use", kOneTB, 512, "exFAT", true, "1:InitDisk()->LockExclusive() error, busy"},
        {"1 MiB disk", 1 << 20, 512, "exFAT", false, ""},
        {"exFAT in 4096-byte sectors", kOneTB, 4096, "exFAT", false, ""},
        {"unknown file system", kOneTB, 512, "ext4", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto state = disk(c.bytes, c.sector);
        if (c.busy) state->lockStatus = platform::Status::failure(EBUSY, "busy");
        auto f = formatter(state);
        EXPECT_EQ(format(*f, c.fileSystem, "Name"), 0);
        EXPECT_TRUE(nothingWritten(*state));
        EXPECT_FALSE(state->called("wipe"));
        EXPECT_FALSE(state->called("write"));
        if (*c.line) {
            EXPECT_EQ(countLines(c.line), 2);
        }
        EXPECT_EQ(countLines("1:Retry 1 format disk"), 1);
        // The log is reset so the next case counts only its own lines.
        resetLog();
    }
}

TEST_F(FormatDiskTest, ADriveThatWillNotOpenIsTriedThreeTimesPerAttempt) {
    auto state = disk(kOneTB);
    auto f = formatter(state);
    // Drive 9 is one the opener does not serve.
    f->SetTask(9, &root_, 0, std::string("exFAT"), std::nullopt);
    EXPECT_FALSE(f->Start().ok());
    EXPECT_EQ(countLines("1:InitDisk()->Open phydrive9 error, no such drive"), 2);
    // Three opens per attempt over two attempts, with a 500 ms wait before each: six sleeps.
    EXPECT_EQ(sleeps_, (std::vector<int>{500, 500, 500, 500, 500, 500}));
    EXPECT_EQ(state->opens, 0);
}

TEST_F(FormatDiskTest, AnUnmountedNewVolumeKeepsTheCallersRoot) {
    volumeShows_ = false;
    auto state = disk(kOneTB);
    auto f = formatter(state);
    EXPECT_EQ(format(*f, "exFAT", std::nullopt), 1);
    EXPECT_EQ(root_, "/media/old/");
    // The finder is asked three times; the two extra 1000 ms waits come between the lookups.
    EXPECT_EQ(lookups_, 3);
    EXPECT_EQ(countLines("1:FormatDisk()->GetLetterFromPhyNum() error"), 1);
    EXPECT_EQ(sleeps_, (std::vector<int>{1000, 500, 1000, 1000}));
}

// The tool's flavour: three attempts, sizes in MiB.
TEST_F(FormatDiskTest, FlavourSetsAttemptsAndSizeUnits) {
    const auto argvLog = folder_.path() / "argv";
    // The recording script appends the program path and its arguments to argvLog and succeeds.
    const std::string record = "echo \"$0 $*\" >> '" + argvLog.string() + "'; exit 0";
    tools_.ntfsProgram = fakeTool("ntfs", record);
    tools_.fat32Program = fakeTool("fat32", record);
    tools_.exfatProgram = fakeTool("exfat", "exit 1");
    FormatFlavor tool{3, 20};

    // The 32 MiB disk is formatted as FAT32 with -F 32; the 2049 MiB disk gets NTFS with -Q and -c
    // 1048576.
    auto small = disk(32ull << 20);
    EXPECT_EQ(format(*formatter(small, tool), std::nullopt, std::nullopt), 1);
    auto large = disk(2049ull << 20);
    // An empty label string produces no -L option.
    EXPECT_EQ(format(*formatter(large, tool), std::nullopt, std::string()), 1);
    std::ifstream in(argvLog);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first.find(tools_.fat32Program + " -F 32"), 0u) << first;
    EXPECT_EQ(second.find(tools_.ntfsProgram + " -Q"), 0u) << second;
    EXPECT_NE(second.find("-c 1048576"), std::string::npos) << second;
    EXPECT_EQ(second.find(" -L "), std::string::npos) << second;  // an empty label is none

    auto failing = disk(64ull << 20);
    EXPECT_EQ(format(*formatter(failing, tool), "exFAT", std::nullopt), 0);
    // With three attempts, the Retry lines run 0, 1, 2, and the last one appears once.
    EXPECT_EQ(countLines("1:Retry 2 format disk"), 1);
}

}  // namespace sealcore
