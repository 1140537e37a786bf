// A simulated volume is a folder on the host's disk, but what the platform's
// file layer says of it and lets onto it is the drive's: its own size and
// free space (as the drive list tells them), and a write or a copy past them
// fails with ENOSPC, leaving what fitted and nothing of the copy.
#include <fstream>

#include "platform/file_tree.h"
#include "platform/unbuffered_file.h"
#include "sim_fixture.h"

namespace simtest {
namespace {

constexpr uint64_t kMiB = 1ull << 20;

class VolumeSpace : public SimDrive {
  protected:
    // A 20 MiB drive: a 19 MiB volume whose file system takes 16 MiB itself.
    drivesim::DriveSpec spec() override {
        drivesim::DriveSpec s;
        s.capacityBytes = 20 * kMiB;
        return s;
    }
    std::filesystem::path volume() { return drive->info().volume->mountPoint; }
    uint64_t driveListFree() { return drive->info(true).volume->freeBytes; }
};

TEST_F(VolumeSpace, TheVolumeTellsItsOwnSizeAndFreeSpace) {
    auto space = platform::fileSystemSpace(volume());
    ASSERT_TRUE(space) << space.status.message;
    EXPECT_EQ(space.value.totalBytes, 19 * kMiB);
    EXPECT_EQ(space.value.availableBytes, driveListFree());
    EXPECT_LT(space.value.availableBytes, 3 * kMiB);
    EXPECT_EQ(space.value.sectorSize, 512u);
    // A folder on it, and what a file there takes, count the same way.
    std::filesystem::create_directory(volume() / "sub");
    std::ofstream(volume() / "sub" / "note.txt") << "one cluster";
    auto after = platform::fileSystemSpace(volume() / "sub");
    ASSERT_TRUE(after);
    EXPECT_EQ(after.value.availableBytes, space.value.availableBytes - 3 * 4096);
    EXPECT_EQ(after.value.availableBytes, driveListFree());

    // Outside any simulated volume the host's file system answers.
    TestFolder elsewhere;
    auto host = platform::fileSystemSpace(elsewhere.path());
    ASSERT_TRUE(host);
    EXPECT_NE(host.value.totalBytes, 19 * kMiB);
}

TEST_F(VolumeSpace, WritesPastTheVolumeFailWithNoSpaceLeft) {
    const uint64_t free = platform::fileSystemSpace(volume()).value.availableBytes;
    platform::Folder folder;
    ASSERT_EQ(platform::Folder::open(volume(), folder), 0);
    auto file = platform::UnbufferedFile::createNewIn(folder, "fill.bin");
    ASSERT_TRUE(file);
    platform::AlignedBuffer block(kMiB);
    uint64_t written = 0;
    platform::UnbufferedFile::Transfer t;
    while ((t = file.value->write(block.data(), kMiB)).error == 0) written += t.bytes;
    EXPECT_EQ(t.error, ENOSPC);
    EXPECT_EQ(t.bytes, 0u);
    EXPECT_GT(written, 0u);
    EXPECT_LE(written + 4096, free);  // the file's own entry takes a cluster
    EXPECT_EQ(file.value->writeAt(written, block.data(), kMiB).error, ENOSPC);
    EXPECT_FALSE(file.value->reserve(written + kMiB));
    // Writing within the file's size takes no more room.
    EXPECT_EQ(file.value->writeAt(0, block.data(), kMiB).error, 0);
    ASSERT_TRUE(file.value->close());
    EXPECT_EQ(std::filesystem::file_size(volume() / "fill.bin"), written);
    EXPECT_LT(platform::fileSystemSpace(volume()).value.availableBytes, kMiB);
}

TEST_F(VolumeSpace, ACopyThatDoesNotFitLeavesNothing) {
    TestFolder elsewhere;
    const uint64_t free = platform::fileSystemSpace(volume()).value.availableBytes;
    {
        std::ofstream big(elsewhere.path() / "big.bin", std::ios::binary);
        big.seekp(std::streamoff(free + kMiB));
        big.put('x');  // sparse on the host
    }
    std::ofstream(elsewhere.path() / "small.txt") << "fits";
    platform::Folder from, to;
    ASSERT_EQ(0, platform::Folder::open(elsewhere.path(), from));
    ASSERT_EQ(0, platform::Folder::open(volume(), to));
    struct Case {
        const char* name;
        int error;
    } cases[] = {{"big.bin", ENOSPC}, {"small.txt", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::EntryStat source;
        ASSERT_EQ(0, from.statChild(c.name, false, source));
        std::string temp;
        uint64_t copied = 0;
        EXPECT_EQ(platform::copyToTemporary(from, c.name, source, to, c.name, {}, temp, copied),
                  c.error);
        if (c.error) {
            EXPECT_TRUE(temp.empty());
            EXPECT_EQ(copied, 0u);
        } else {
            EXPECT_EQ(0, to.renameChild(temp, c.name));
        }
    }
    std::vector<platform::FolderEntry> entries;
    ASSERT_EQ(0, to.list(entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "small.txt");
}

}  // namespace
}  // namespace simtest
