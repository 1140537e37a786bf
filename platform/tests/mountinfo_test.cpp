/*
 * Tests the mount-table reader on inline texts: it parses mountinfo lines into entries, lists the
 * swap areas, finds the mount that holds a path, and turns one entry's options back into mount
 * flags and data. Each test builds its own table text, so no real system table is read.
 */
#include "volumes/mountinfo.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

using namespace platform;

TEST(MountInfo, ParsesEntriesWithOptionalFieldsAndEscapes) {
    // Of these five lines only three become entries. The garbage line and the last line, which has
    // no "-" separator before the filesystem type, are both dropped. The second line has two
    // optional fields and ends in CRLF.
    const std::string text =
        "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n"
        "30 22 8:17 / /media/me/MY\\040DRIVE rw,nosuid,nodev,relatime shared:5 master:2 - exfat "
        "/dev/sdb1 rw,fmask=0022,dmask=0022\r\n"
        "garbage line\n"
        "31 22 0:45 /sub /srv/x rw - btrfs /dev/mapper/root rw,subvol=/sub\n"
        "32 22 8:33 / /mnt/nosep rw shared:9\n";
    auto mounts = mountinfo::parse(text);
    ASSERT_EQ(mounts.size(), 3u);
    EXPECT_EQ(mounts[0].id, 22);
    EXPECT_EQ(mounts[0].parentId, 1);
    EXPECT_EQ(mounts[0].major, 8u);
    EXPECT_EQ(mounts[0].minor, 2u);
    EXPECT_EQ(mounts[0].mountPoint, "/");
    EXPECT_EQ(mounts[0].fsType, "ext4");
    EXPECT_EQ(mounts[0].source, "/dev/sda2");
    // The octal escape "\040" in the table is decoded to a space.
    EXPECT_EQ(mounts[1].mountPoint, "/media/me/MY DRIVE");
    EXPECT_EQ(mounts[1].options, "rw,nosuid,nodev,relatime");
    EXPECT_EQ(mounts[1].fsType, "exfat");
    // The carriage return at the end of the line is not kept in the last field.
    EXPECT_EQ(mounts[1].superOptions, "rw,fmask=0022,dmask=0022");
    EXPECT_EQ(mounts[2].root, "/sub");
    EXPECT_EQ(mounts[2].source, "/dev/mapper/root");
}

TEST(MountInfo, SwapsSkipTheHeader) {
    auto swaps = mountinfo::parseSwaps(
        "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
        "/dev/sda3                               partition\t2097148\t\t0\t\t-2\n"
        "/swap\\040file                          file\t\t1048572\t\t0\t\t-3\n");
    // The header row is skipped, and swap file names decode escapes the same way mount points do.
    EXPECT_EQ(swaps, (std::vector<std::string>{"/dev/sda3", "/swap file"}));
}

TEST(MountInfo, FindsTheMountHoldingAPath) {
    auto mounts = mountinfo::parse(
        "1 0 8:2 / / rw - ext4 /dev/sda2 rw\n"
        "2 1 8:1 / /boot rw - ext4 /dev/sda1 rw\n"
        "3 1 8:17 / /media/d rw - exfat /dev/sdb1 rw\n"
        "4 1 8:33 / /media/d rw - vfat /dev/sdc1 rw\n");
    struct Case {
        const char* path;
        const char* source;
    };
    // "/bootstrap" only shares its first characters with "/boot", so the root mount holds it. When
    // two mounts sit on /media/d, the one listed later wins, with or without a trailing slash.
    const Case cases[] =
        {
            {"/swapfile", "/dev/sda2"},     {"/boot", "/dev/sda1"},
            {"/boot/efi/x", "/dev/sda1"},   {"/bootstrap", "/dev/sda2"},
            {"/media/d/file", "/dev/sdc1"},  // the later mount covers the earlier one
            {"/media/d/", "/dev/sdc1"},
        };
    for (const auto& c : cases) {
        auto m = mountinfo::mountHolding(mounts, c.path);
        ASSERT_TRUE(m) << c.path;
        EXPECT_EQ(m->source, c.source) << c.path;
    }
    EXPECT_FALSE(mountinfo::mountHolding({}, "/x"));
}

TEST(MountInfo, MountArgumentsRepeatWhatTheTableShows) {
    auto m = mountinfo::parse(
        "3 1 8:17 / /media/d ro,nosuid,nodev,noexec,noatime - vfat /dev/sdb1 "
        "ro,fmask=0022,dmask=0022,codepage=437\n");
    ASSERT_EQ(m.size(), 1u);
    // Per-mount words such as ro, nosuid and noatime become MS_ flags. The data keeps the
    // superblock options except "ro", which the flags already carry.
    auto args = mountinfo::mountArgsOf(m[0]);
    EXPECT_EQ(args.flags, MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_NOATIME);
    EXPECT_EQ(args.data, "fmask=0022,dmask=0022,codepage=437");
}
