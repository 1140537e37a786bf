// Size texts, capacity classes, percentages and interface names of the drive list.
#include "device/wire/drive_capacity.h"

#include <gtest/gtest.h>

#include "device/transport/command_route.h"

namespace sealcore {

// Units step by 1024, and three significant digits are cut, not rounded. 10239 bytes is 9.999 KB
// and shows as "9.99". From 1000 of a unit the next unit is used, so 1024000 bytes is 0.9765 MB
// and shows as "0.97 MB". ~0ull is 15.99 EB and shows as "15.9 EB".
TEST(ShortSizeText, ThreeSignificantDigitsCutNotRounded) {
    const struct {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {532, "532 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {10239, "9.99 KB"},
        {10240, "10.0 KB"},
        {102400, "100 KB"},
        {1023999, "999 KB"},
        {1024000, "0.97 MB"},  // from 1000 KB on the next unit
        {1048576, "1.00 MB"},
        {2 * 1048576 + 471859, "2.44 MB"},
        {500107862016ull, "465 GB"},   // a "500 GB" drive
        {1000204886016ull, "931 GB"},  // a "1 TB" drive
        {1024ull << 30, "1.00 TB"},
        {1000ull << 30, "0.97 TB"},
        {2000398934016ull, "1.81 TB"},
        {4000787030016ull, "3.63 TB"},
        {15ull << 40, "15.0 TB"},
        {1ull << 50, "1.00 PB"},
        {10ull << 60, "10.0 EB"},
        {~0ull, "15.9 EB"},
    };
    for (const auto& c : cases) EXPECT_EQ(ShortSizeText(c.bytes), c.text) << c.bytes;
}

TEST(FormatByteCount, ZeroOrOneSectorReadsAsBytesOfTheSectorCount) {
    // With zero or one sector, the sector count itself is printed with "Byte". From two sectors
    // on, the byte count is formatted as a size, so 1024 bytes shows as "1.00 KB".
    EXPECT_EQ(FormatByteCount(0, 0), "0 Byte");
    EXPECT_EQ(FormatByteCount(512, 1), "1 Byte");
    EXPECT_EQ(FormatByteCount(1024, 2), "1.00 KB");
    EXPECT_EQ(FormatByteCount(1953525168ull * 512, 1953525168ull), "931 GB");
}

// Sectors times sector size are cut to whole GiB. Below 512 the class is 512GB, below 1024 it is
// 1TB, below 2048 it is 2TB, and the cases up to 3815 give 4TB. 2097152 sectors of 512 bytes, or
// 262144 of 4096, make 1 GiB.
TEST(CapacityClass, ByWholeGiB) {
    const struct {
        uint64_t gib;
        const char* cls;
    } cases[] = {
        {0, "512GB"},  {476, "512GB"}, {511, "512GB"}, {512, "1TB"},  {953, "1TB"},
        {1023, "1TB"}, {1024, "2TB"},  {1907, "2TB"},  {2048, "4TB"}, {3815, "4TB"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(CapacityClass(c.gib * 2097152, 512), c.cls) << c.gib;
        EXPECT_STREQ(CapacityClass(c.gib * 262144, 4096), c.cls) << c.gib << " in 4K sectors";
    }
    // 953.87 GiB: a part GiB does not count.
    EXPECT_STREQ(CapacityClass(2000409264ull, 512), "1TB");
    EXPECT_STREQ(CapacityClass(1073741823ull, 512), "512GB");  // 511.99 GiB
}

TEST(Percentages, VolumeAndDrive) {
    // The arguments are total and free. Used is 100 minus free*100/total, cut, so 999 free of 1000
    // gives 100 - 99 = 1. A total of 0 counts as full.
    EXPECT_EQ(VolumeUsedPercent(0, 0), 100);
    EXPECT_EQ(VolumeUsedPercent(1000, 1000), 0);
    EXPECT_EQ(VolumeUsedPercent(1000, 0), 100);
    EXPECT_EQ(VolumeUsedPercent(1000, 999), 1);   // 100 - 99
    EXPECT_EQ(VolumeUsedPercent(1000, 1), 100);   // 100 - 0
    EXPECT_EQ(VolumeUsedPercent(1000, 5000), 0);  // more free than total: none used

    // A drive of zero sectors reads as 0 percent, and 999 of 1000 is cut to 99.
    EXPECT_EQ(DriveUsedPercent(0, 0), 0);  // a drive that reports no sectors
    EXPECT_EQ(DriveUsedPercent(100, 0), 0);
    EXPECT_EQ(DriveUsedPercent(999, 1000), 99);
    EXPECT_EQ(DriveUsedPercent(1000, 1000), 100);

    EXPECT_EQ(SectorsBetween(10, 4), 6u);
    // The difference stops at 0 instead of wrapping when the first count is smaller.
    EXPECT_EQ(SectorsBetween(4, 10), 0u);
}

// Only route 0 takes the speed text. USB3 speeds give UASP, USB2.0 gives BOT, and USB1.1 gives no
// protocol. An empty speed gives "--", and a refresh shortens the text to "USB". Routes 1 to 4, 7
// and 8 name a fixed interface, while 5 and 6 give "--".
TEST(DescribeInterface, ByRoute) {
    const struct {
        uint8_t path;
        const char* speed;
        bool refresh;
        const char* text;
        const char* protocol;
    } cases[] = {
        {0, "USB3.2 Gen2x1", false, "USB3.2 Gen2x1", "UASP"},
        {0, "USB2.0", false, "USB2.0", "BOT"},
        {0, "USB1.1", false, "USB1.1", ""},
        {0, "", false, "--", ""},
        {0, "USB3.2 Gen2x1", true, "USB", ""},
        {1, "USB3.2", false, "Serial ATA", ""},
        {2, "", false, "NVM Express", ""},
        {3, "", true, "NVM Express", ""},
        {4, "", false, "USB(NVMe)", ""},
        {7, "", false, "USB(NVMe)", ""},
        {8, "", false, "USB(NVMe)", ""},
        {5, "USB3.2", false, "--", ""},
        {6, "", false, "--", ""},
    };
    for (const auto& c : cases) {
        const InterfaceDescription d =
            DescribeInterface(RouteFor(c.path).interface(), c.speed, c.refresh);
        EXPECT_EQ(d.interfaceText, c.text) << int(c.path) << " " << c.speed;
        EXPECT_EQ(d.protocol, c.protocol) << int(c.path) << " " << c.speed;
    }
}

}  // namespace sealcore
