/*
 * Checks the drive table's pure helpers without any simulated drive: the serial and firmware
 * prefix test, file-system names, USB version texts, FixedText's cut to a terminated field without
 * splitting a UTF-8 character, and the eight-character limit on drive firmware text.
 */
#include "device/bridge/drive_table.h"

#include <gtest/gtest.h>

#include "device/bridge/private_cmd_2320.h"
#include "device/wire/fixed_text.h"

namespace sealcore {

// Both prefixes must match case-sensitively, and a serial shorter than its prefix fails.
TEST(DriveTable, ProductPrefixes) {
    struct Case {
        const char* serial;
        const char* firmware;
        bool want;
    } cases[] = {
        {"KRE0123456789", "KRV10B07", true},
        {"KRH9", "KRV", true},
        {"KRA0123456789", "KRV10B07", false},
        {"kre0123456789", "KRV10B07", false},  // case counts
        {"KRE0123456789", "KRW10B07", false},
        {"KR", "KRV10B07", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HasProductPrefixes(c.serial, c.firmware), c.want)
            << c.serial << " " << c.firmware;
    }
}

TEST(DriveTable, FileSystemNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"exfat", "exFAT"}, {"ntfs", "NTFS"},    {"ntfs3", "NTFS"},  {"fuseblk", "NTFS"},
        {"vfat", "FAT32"},  {"iso9660", "CDFS"}, {"btrfs", "btrfs"}, {"f2fs-long-name", "f2fs-lo"},
        {"", ""},
    };
    // Unknown names pass through, cut to seven characters: "f2fs-long-name" becomes "f2fs-lo".
    for (auto [system, shown] : cases) EXPECT_EQ(FileSystemName(system), shown) << system;
}

TEST(DriveTable, UsbVersionTexts) {
    const std::pair<uint16_t, const char*> cases[] = {
        {0x0100, "USB1.0"}, {0x0110, "USB1.0"}, {0x0200, "USB1.1"},
        {0x0210, "USB2.0"}, {0x0300, "USB3.0"}, {0x0310, "USB3.1"},
        {0x0320, "USB3.2"}, {0x0201, ""},       {0, ""},
    };
    // Only the listed bcd values have a text; 0x0201 and 0 give an empty string.
    for (auto [bcd, text] : cases) EXPECT_STREQ(CPrivateCMD2320::UsbVersionText(bcd), text) << bcd;
}

TEST(DriveTable, FixedTextKeepsToItsField) {
    EXPECT_EQ(FixedText("USB3.2 Gen2x1", 20), "USB3.2 Gen2x1");
    EXPECT_EQ(FixedText("abcdefghijklmnopqrstuvwxyz", 20),
              "abcdefghijklmnopqrs");  // 19 + terminator
    EXPECT_EQ(FixedText(std::string("ab\0cd", 5), 20), "ab");
    // Size 5 leaves four bytes before the terminator. é and t fill three, and the second é needs
    // two more, so it is dropped whole.
    EXPECT_EQ(FixedText("\xC3\xA9t\xC3\xA9", 5), "\xC3\xA9t");  // never half a character
    EXPECT_EQ(FixedText("\xC3\xA9t\xC3\xA9", 4), "\xC3\xA9t");
    // A size of 2 leaves one byte, too few for the two-byte é, so nothing is kept.
    EXPECT_EQ(FixedText("\xC3\xA9", 2), "");
    EXPECT_EQ(FixedText("x", 0), "");
}

TEST(DriveTable, DriveFirmwareTextKeepsEightCharacters) {
    CPrivateCMD2320 cmd;
    cmd.SetDriveFirmware("KRV10B07-extra");
    EXPECT_EQ(cmd.DriveFirmware(), "KRV10B07");
    cmd.SetDriveFirmware("KRV1");
    EXPECT_EQ(cmd.DriveFirmware(), "KRV1");
}

}  // namespace sealcore
