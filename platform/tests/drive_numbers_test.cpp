/*
 * Checks the map between kernel disk names and drive numbers both ways: sd letters count from 0
 * (sdz 25, sdaa 26), vd from 1000, xvd from 2000, nvme from 3000 with 32 per controller, mmcblk
 * from 5000; partitions, other devices and numbers such as 4024, 4500 or 6000 have none.
 */
#include "discovery/drive_numbers.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(DriveNumbers, KernelNamesMapBothWays) {
    struct Case {
        const char* name;
        int number;
    };
    const Case cases[] = {
        {"sda", 0},         {"sdb", 1},        {"sdz", 25},         {"sdaa", 26},
        {"sdaz", 51},       {"sdba", 52},      {"sdzz", 701},       {"sdaaa", 702},
        {"vda", 1000},      {"vdc", 1002},     {"xvda", 2000},      {"nvme0n1", 3000},
        {"nvme0n2", 3001},  {"nvme1n1", 3032}, {"nvme31n32", 4023}, {"mmcblk0", 5000},
        {"mmcblk12", 5012},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(drive_numbers::fromKernelName(c.name), c.number);
        EXPECT_EQ(drive_numbers::toKernelName(c.number), std::string(c.name));
    }
}

TEST(DriveNumbers, OtherNamesHaveNone) {
    for (const char* name :
         {"sda1", "sd", "sdA", "sr0", "loop0", "dm-0", "md127", "nvme0n1p1", "nvme0c0n1", "nvme0",
          "nvme0n0", "mmcblk0p1", "mmcblk0boot0", "zram0", "vd1", "sdaaaa", "", "sdé"}) {
        EXPECT_FALSE(drive_numbers::fromKernelName(name)) << name;
    }
    for (int n : {-1, 4024, 4500, 4999, 6000}) EXPECT_FALSE(drive_numbers::toKernelName(n)) << n;
}
