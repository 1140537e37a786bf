// The tool's scan over the platform's enumeration, on simulated drives.
#include <gtest/gtest.h>

#include "drive_scan.h"
#include "drivesim/drive.h"
#include "testsupport/test_folder.h"

using namespace vaultora;

TEST(DriveScanSim, FindsTheAttachedDrivesOfTheProduct) {
    TestFolder folder;
    auto root = folder.path() / "drives";
    // DRIVESIM_ROOT points the platform's enumeration at the simulated drives under root while
    // this test runs.
    ScopedEnv sim("DRIVESIM_ROOT", root.string());
    drivesim::DriveSpec astera;
    astera.serial = "KRE24010000000001";
    drivesim::DriveSpec corvi;
    corvi.serial = "KRH24010000000002";
    corvi.productId = drivesim::kProductSecondEdition;
    // A drive with a password starts locked, so it has no mounted data volume; the check at 745
    // relies on this.
    corvi.password = "secret";  // locked: no data volume
    drivesim::DriveSpec inside;
    // The SATA drive and the detached drive are both left out of the scan, so only two of the four
    // are listed.
    inside.sata = true;
    drivesim::DriveSpec unplugged;
    unplugged.attached = false;
    ASSERT_TRUE(drivesim::createDrive(root, "a-astera", astera));
    ASSERT_TRUE(drivesim::createDrive(root, "b-corvi", corvi));
    ASSERT_TRUE(drivesim::createDrive(root, "c-inside", inside));
    ASSERT_TRUE(drivesim::createDrive(root, "d-unplugged", unplugged));

    auto drives = UsbDriveScan().Scan();
    // The two listed drives keep the order of their folder names: a-astera, then b-corvi.
    ASSERT_EQ(drives.size(), 2u);
    auto info = [&](const char* name) { return drivesim::Drive::open(root, name)->info(false); };
    EXPECT_EQ(drives[0].driveNumber, info("a-astera").number);
    // The default product gives model type 0; kProductSecondEdition gives 1.
    EXPECT_EQ(drives[0].ModelType(), 0);
    EXPECT_EQ(drives[0].dataMount, info("a-astera").volume->mountPoint);
    // The sector count is the drive's size divided by 512-byte sectors.
    EXPECT_EQ(drives[0].sectorCount, drivesim::kOneTerabyte / 512);
    EXPECT_EQ(drives[1].driveNumber, info("b-corvi").number);
    EXPECT_EQ(drives[1].ModelType(), 1);
    EXPECT_TRUE(drives[1].dataMount.empty()) << "locked";
}
