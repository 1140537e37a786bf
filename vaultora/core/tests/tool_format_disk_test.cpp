// The tool's disk formatter on disk images: the tables and file systems it
// leaves (read back with sfdisk and blkid), its three attempts, the error
// text of the last failure and its trace lines.
#include "vaultora/tool_format_disk.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "device/tests/format_test_support.h"
#include "device/tests/image_disk.h"
#include "platform/sparse_file.h"
#include "testsupport/test_folder.h"

namespace {

// At 512-byte sectors this is 1953525168 sectors, which fits MBR's 32-bit fields. The partition
// below, starting at 2048, has size 1953525168 - 2048 = 1953523120, so it runs to the end of the
// disk.
constexpr uint64_t kOneTB = 1000204886016ull;
// 7814037168 sectors, which is above 2^32, so this size needs GPT.
constexpr uint64_t kFourTB = 4000787030016ull;
constexpr uint64_t kMiBytes = sealcore::kMiB;

// Formats a sparse image through CFormatDisk with its sleeps, disk opening, volume lookup and mkfs
// programs all replaced. Sleeps are recorded in waits_ rather than slept, and the base class's
// log_ collects the trace lines.
class ToolFormatTest : public FormatTraceTest {
  protected:
    void SetUp() override {
        FormatTraceTest::SetUp();
        // The folder given as tools_'s last argument has to exist before any format runs.
        std::filesystem::create_directory(folder_.path() / "scratch");
    }

    std::shared_ptr<ImageDiskState> disk(uint64_t bytes) {
        return ImageDiskState::Create(folder_.path() / "disk.img", bytes, 512);
    }

    // A formatter on the image: drive 7 opens it, the new volume shows at /media/new/.
    std::unique_ptr<sealcore::CFormatDisk> formatter(std::shared_ptr<ImageDiskState> state) {
        auto f = std::make_unique<sealcore::CFormatDisk>(vaultora::kToolFormatFlavor);
        // Recording the milliseconds lets tests check the retry pauses without waiting for them.
        f->SetSleeper([this](std::chrono::milliseconds d) { waits_.push_back(int(d.count())); });
        // Only drive 7 opens. Any other number fails with ENODEV and "no such drive", and the
        // failure cases expect that text in their errors.
        f->SetDiskOpener(
            [state](int n) -> platform::Result<std::unique_ptr<platform::StorageDevice>> {
                if (n != 7) {
                    return platform::Result<std::unique_ptr<platform::StorageDevice>>::failure(
                        ENODEV, "no such drive");
                }
                return {std::make_unique<ImageDisk>(state), {}};
            });
        // True means a volume was found; only drive 7 reports one, at /media/new/.
        f->SetVolumeFinder([](int n, std::string* root) {
            if (n == 7) *root = "/media/new/";
            return n == 7;
        });
        f->SetTools(tools_);
        return f;
    }

    // Stores the status in outcome_ and reports 1 or 0. root_ receives the new volume's root.
    int format(sealcore::CFormatDisk& f, std::optional<std::string> fileSystem, int drive = 7) {
        f.SetTask(drive, &root_, 0, std::move(fileSystem), std::string());
        outcome_ = f.Start();
        EXPECT_TRUE(f.IsDone());
        return outcome_.ok() ? 1 : 0;
    }

    // Flushes the log and rewinds it, then reads everything, dropping blank lines so the
    // exact-match regex below sees only trace lines.
    std::string trace() {
        std::fflush(log_);
        std::rewind(log_);
        std::string all;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, log_)) {
            if (buffer[0] != '\n') all += buffer;
        }
        return all;
    }
    int countLines(const std::string& prefix) {
        std::istringstream in(trace());
        int n = 0;
        // rfind(prefix, 0) == 0 is a starts-with test, and the bool adds 0 or 1 to n.
        for (std::string l; std::getline(in, l);) n += l.rfind(prefix, 0) == 0;
        return n;
    }

    TestFolder folder_;
    sealcore::FileSystemTools tools_{"mkfs.exfat", "mkfs.ntfs", "mkfs.vfat",
                                     std::chrono::minutes(2), folder_.path() / "scratch"};
    std::string root_;
    platform::Status outcome_;  // of the last format
    std::vector<int> waits_;
};

}  // namespace

// MBR for drives whose sectors fit its fields (to 2 TiB), GPT beyond.
TEST_F(ToolFormatTest, TheDrivesSizeChoosesTheTable) {
    struct Case {
        const char* what;
        uint64_t bytes;
        const char* fileSystem;
        const char* table;  // what sfdisk -d must show
        uint64_t data;      // where the file system starts
        const char* type;
    };
    // 2.5 TiB is 5368709120 sectors, which is above 2^32, so GPT is used. The first partition
    // starts at 34 and has 262144 sectors (128 MiB), ending at 262178. The next 2048-aligned
    // sector is 129 * 2048 = 264192, which is where the file system starts.
    const Case cases[] = {
        {"1 TB", kOneTB, "exFAT",
         "label: dos\n(.|\n)*disk.img1 : start=        2048, size=  1953523120, type=7, bootable",
         kMiBytes, "exfat"},
        {"2.5 TiB", 5 * sealcore::kTiB / 2, "exFAT",
         "label: gpt\n(.|\n)*disk.img1 : start=          34, size=      262144, "
         "type=E3C9E316-0B5C-4DB8-817D-F92DF00215AE(.|\n)*disk.img2 : start=      264192, ",
         264192ull * 512, "exfat"},
        {"4 TB", kFourTB, "NTFS", "label: gpt\n(.|\n)*name=\"Basic data partition\"",
         264192ull * 512, "ntfs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto state = disk(c.bytes);
        auto f = formatter(state);
        ASSERT_EQ(format(*f, std::string(c.fileSystem)), 1) << outcome_.message;
        EXPECT_TRUE(std::regex_search(sfdiskDump(state->image, "disk.img"), std::regex(c.table)))
            << sfdiskDump(state->image, "disk.img");
        EXPECT_EQ(blkidValue(state->image, c.data, "TYPE"), c.type);
        EXPECT_EQ(blkidValue(state->image, c.data, "LABEL"), "");  // the tool's empty label
        EXPECT_EQ(root_, "/media/new/");
        EXPECT_EQ(outcome_.message, "");
        // Each case reads its own trace, so the log is emptied between cases.
        resetLog();
    }
}

TEST_F(ToolFormatTest, OneAttemptTracesItsSteps) {
    auto state = disk(kOneTB);
    auto f = formatter(state);
    ASSERT_EQ(format(*f, std::string("exFAT")), 1);
    EXPECT_TRUE(std::regex_match(trace(), std::regex("1:FormatDisk start\\(\\)\\.\\.\\.\n"
                                                     "1:InitDisk\\(\\) start\\.\\.\\.\n"
                                                     "1:Signature = -?[0-9]+\n"
                                                     "1:InitDisk\\(\\) end\\.\\.\\.\n"
                                                     "1:FormatDisk end\\(\\)\\.\\.\\.\n")))
        << trace();
    // A successful run makes one 1000 ms pause and then one 500 ms pause.
    EXPECT_EQ(waits_, (std::vector<int>{1000, 500}));
}

// Sizes reach the file-system rules in MiB: FAT32 below 33 MiB, NTFS from
// there; 1 MiB allocation units from 2049 MiB.
TEST_F(ToolFormatTest, SizesCountInMebibytes) {
    const auto argvLog = folder_.path() / "argv";
    // Each fake tool appends its script name and arguments to argv, so the first line shows which
    // program ran and with which options.
    const std::string record = "echo \"$(basename $0) $*\" >> '" + argvLog.string() + "'";
    tools_.fat32Program = writeFakeTool(folder_.path(), "fat32", record);
    tools_.ntfsProgram = writeFakeTool(folder_.path(), "ntfs", record);
    tools_.exfatProgram = writeFakeTool(folder_.path(), "exfat", record);
    struct Case {
        uint64_t mebibytes;
        std::optional<std::string> fileSystem;
        const char* program;
        bool largeUnits;
    };
    const Case cases[] = {
        {32, std::nullopt, "fat32 ", false},
        {33, std::nullopt, "ntfs ", false},
        {2048, std::string("exFAT"), "exfat ", false},
        {2049, std::string("exFAT"), "exfat ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mebibytes);
        // Removed first, so that getline reads only this case's call.
        std::filesystem::remove(argvLog);
        auto f = formatter(disk(c.mebibytes * kMiBytes));
        ASSERT_EQ(format(*f, c.fileSystem), 1);
        std::ifstream in(argvLog);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line.rfind(c.program, 0), 0u) << line;
        EXPECT_EQ(line.find(" -c 1M ") != std::string::npos, c.largeUnits) << line;
    }
}

TEST_F(ToolFormatTest, FailuresAreTriedThreeTimesAndKeepTheirText) {
    struct Case {
        const char* what;
        uint64_t bytes;
        int drive;
        std::string exfat;  // the exFAT tool
        const char* error;  // the error text afterwards (a regular expression)
        const char* line;   // a trace line each attempt writes
    };
    // "below 1 MiB" is one 512-byte sector short of 1 MiB. A tool that exits 1 leaves empty error
    // text, while a missing tool gives the CreateProcess error text.
    const Case cases[] = {
        {"below 1 MiB", kMiBytes - 512, 7, "mkfs.exfat", "InitDisk\\(\\)-->Disk size is < 1MB",
         "1:InitDisk() end..."},
        {"no such drive", kOneTB, 9, "mkfs.exfat",
         "InitDisk\\(\\)-->Open Physicaldrive9 error, no such drive",
         "1:InitDisk()->Open phydrive9 error, no such drive"},
        {"the tool fails", kOneTB, 7, writeFakeTool(folder_.path(), "fails", "exit 1"), "",
         "1:FormatDisk end()..."},
        {"no tool", kOneTB, 7, (folder_.path() / "missing").string(),
         "CMDFormat\\(\\)->CreateProcess\\(.*missing\\) error, err:.*", "1:FormatDisk end()..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tools_.exfatProgram = c.exfat;
        auto f = formatter(disk(c.bytes));
        EXPECT_EQ(format(*f, std::string("exFAT"), c.drive), 0);
        EXPECT_TRUE(std::regex_match(outcome_.message, std::regex(c.error))) << outcome_.message;
        // One trace line per attempt, three attempts, and one Retry line for each attempt index
        // from 0 to 2.
        EXPECT_EQ(countLines(c.line), 3);
        for (int attempt = 0; attempt < 3; ++attempt)
            EXPECT_EQ(countLines("1:Retry " + std::to_string(attempt) + " format disk"), 1);
        resetLog();
    }
}

TEST_F(ToolFormatTest, ADriveThatWillNotOpenIsTriedThreeTimesPerAttempt) {
    auto f = formatter(disk(kOneTB));
    EXPECT_EQ(format(*f, std::string("exFAT"), 9), 0);
    // Each retry index appears once in each of the three attempts, so every count is 3. The waits
    // come to three attempts times four pauses, which is 12.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(countLines("1:InitDisk()->" + std::to_string(i) +
                             " retry to open phydrive9, no such drive"),
                  3);
    // Three opens a half second apart, then the half second before the next attempt.
    EXPECT_EQ(waits_, std::vector<int>(12, 500));
}

TEST_F(ToolFormatTest, ADriveInUseIsLeftAlone) {
    auto state = disk(kOneTB);
    // Locking the drive fails with EBUSY. The image must stay fully sparse, with no data extents
    // and no wipe call, and the lock error is traced once per attempt.
    state->lockStatus = platform::Status::failure(EBUSY, "busy");
    auto f = formatter(state);
    EXPECT_EQ(format(*f, std::string("exFAT")), 0);
    auto extents = platform::dataExtents(state->image);
    EXPECT_TRUE(extents && extents.value.empty());
    EXPECT_FALSE(state->called("wipe"));
    EXPECT_EQ(countLines("1:InitDisk()->LockExclusive() error, busy"), 3);
}
