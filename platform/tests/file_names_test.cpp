/*
 * These tests check how a file system's type name decides the rules for file names and the largest
 * file size, and how a statfs magic number maps to that type name. The rules come in two sets.
 * Under the Windows set, a name is refused for reserved characters, control characters, a trailing
 * dot or space, or bytes that are not UTF-8, and names that differ only in case share one key.
 * Under the Posix set, any name a listing can give is kept, and it is used as its own key. The
 * last test opens a real folder and checks that it reports the same type the kernel's statfs
 * gives.
 */
#include "platform/file_names.h"

#include <gtest/gtest.h>
#include <sys/vfs.h>

#include "platform/file_tree.h"
#include "testsupport/test_folder.h"

namespace {

TEST(FileNames, RulesFollowTheFileSystemType) {
    const struct {
        const char* type;
        platform::NameRules rules;
    } cases[] = {
        {"vfat", platform::NameRules::Windows},
        {"msdos", platform::NameRules::Windows},
        {"exfat", platform::NameRules::Windows},
        {"ntfs", platform::NameRules::Windows},
        {"ntfs3", platform::NameRules::Windows},
        {"fuseblk", platform::NameRules::Windows},  // ntfs-3g, exfat-fuse
        {"fuseblk.ntfs-3g", platform::NameRules::Windows},
        {"fuse.exfat", platform::NameRules::Windows},
        {"fuse.ntfs-3g", platform::NameRules::Windows},
        {"fuse.fusefat", platform::NameRules::Windows},
        {"fuse.sshfs", platform::NameRules::Posix},
        {"fuse", platform::NameRules::Posix},  // a FUSE mount not in the table
        {"ext4", platform::NameRules::Posix},
        {"tmpfs", platform::NameRules::Posix},
        {"btrfs", platform::NameRules::Posix},
        {"exfatx", platform::NameRules::Posix},
        {"", platform::NameRules::Posix},  // unknown
    };
    // Matching is on the whole type string: "exfatx" and a bare "fuse" fall to Posix, and so does
    // the empty, unknown type.
    for (const auto& c : cases) EXPECT_EQ(platform::nameRulesOf(c.type), c.rules) << c.type;
}

TEST(FileNames, TheLargestFileFollowsTheFileSystemType) {
    // One byte under 4 GiB: 2^32 - 1 = 4294967295.
    constexpr uint64_t kFat = (uint64_t{1} << 32) - 1;
    const struct {
        const char* type;
        uint64_t largest;
    } cases[] = {
        {"vfat", kFat},
        {"msdos", kFat},
        {"fuse.fusefat", uint64_t{1} << 31},  // its offsets are 31 bits
        {"exfat", UINT64_MAX},
        {"fuseblk", UINT64_MAX},  // exfat-fuse, ntfs-3g
        {"ntfs3", UINT64_MAX},
        {"ext4", UINT64_MAX},
        {"", UINT64_MAX},
    };
    // Only the FAT types are bounded; exFAT, NTFS, ext4 and an unknown type all give UINT64_MAX.
    for (const auto& c : cases) EXPECT_EQ(platform::largestFileOf(c.type), c.largest) << c.type;
}

TEST(FileNames, WhatWindowsRulesRefuse) {
    const struct {
        std::string name;
        bool fitsWindows;
    } cases[] = {
        {"report.pdf", true},
        {"Ünïcödé 日本.txt", true},
        {"with space", true},
        {".hidden", true},
        {"a'b#c&d(e)", true},
        {"a:b", false},
        {"what?", false},
        {"x|y", false},
        {"star*", false},
        {"<in>", false},
        {"quote\"d", false},
        {"back\\slash", false},
        {std::string("tab\there"), false},
        {std::string("line\nbreak"), false},
        {"ends with dot.", false},
        {"ends with space ", false},
        {std::string("latin1 \xe9t\xe9"), false},  // no UTF-8
        {std::string("cut \xe6\x97"), false},
        {"", false},
        {"a/b", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::nameFits(platform::NameRules::Windows, c.name), c.fitsWindows)
            << c.name;
        // Linux file systems take every name a listing can give.
        const bool listable = !c.name.empty() && c.name.find('/') == std::string::npos;
        // Under Posix, invalid UTF-8, tabs and a trailing dot all pass; only the empty name and a
        // name holding '/' fail.
        EXPECT_EQ(platform::nameFits(platform::NameRules::Posix, c.name), listable) << c.name;
    }
}

// Windows takes names that differ only in case for one name.
TEST(FileNames, KeysOfNamesThatIgnoreCase) {
    using platform::NameRules;
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {"Case.txt", "CASE.TXT", true},
        {"case.txt", "Case.txt", true},
        {"Über.txt", "über.TXT", true},
        {"Ωmega", "ωMEGA", true},
        {"Straße", "STRASSE", false},  // no simple upper case for ß
        {"a.txt", "b.txt", false},
        {"\U00010428", "\U00010400", false},  // beyond the BMP: as Windows' tables
    };
    for (const auto& c : cases) {
        // Two names count as one exactly when their Windows keys compare equal. Case folding goes
        // character by character, so "ß" never grows into "SS".
        EXPECT_EQ(platform::nameKey(NameRules::Windows, c.a) ==
                      platform::nameKey(NameRules::Windows, c.b),
                  c.same)
            << c.a << " " << c.b;
        // Under Posix the key is the name itself, so "Case.txt" and "CASE.TXT" stay distinct.
        EXPECT_EQ(platform::nameKey(NameRules::Posix, c.a), c.a);
    }
}

TEST(FileNames, TypesOfStatfsNumbers) {
    const std::pair<int64_t, const char*> cases[] = {
        {0x4d44, "vfat"},     {0x2011bab0, "exfat"}, {0x5346544e, "ntfs"},  {0x7366746e, "ntfs3"},
        {0x65735546, "fuse"}, {0xef53, "ext4"},      {0x01021994, "tmpfs"}, {0x12345678, ""},
    };
    // A magic number not in the mapping gives an empty type, as 0x12345678 does here.
    for (auto [magic, type] : cases) EXPECT_EQ(platform::fileSystemTypeOfMagic(magic), type);
}

// A folder of the host's names its file system by the kernel's word, and
// nothing refuses a name there before the kernel does.
TEST(FileNames, AHostFolderSaysItsType) {
    TestFolder dir;
    platform::Folder folder;
    ASSERT_EQ(platform::Folder::open(dir.path(), folder), 0);
    struct statfs fs {};
    ASSERT_EQ(statfs(dir.path().c_str(), &fs), 0);
    // The folder's own type must be the mapping of the f_type that statfs reports for the same
    // path.
    EXPECT_EQ(folder.fileSystemType(), platform::fileSystemTypeOfMagic(fs.f_type));
    // A return of 0 means the folder does not refuse the name itself, so "a:b" is left for the
    // kernel to judge.
    EXPECT_EQ(folder.nameRefused("a:b"), 0);
}

}  // namespace
