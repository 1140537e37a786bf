// Selection, default path and serial of the service object against simulated
// drives: the table refilled from the real enumeration, sessions opened on the
// drives, and the selection kept on the same drive across replugs.
#include <gtest/gtest.h>

#include "bridge_sim_scene.h"
#include "device/bridge/drive_table.h"
#include "device/report/device_result.h"
#include "device/service/disk_magican.h"

namespace sealcore {

namespace {

class DiskMagicanSim : public bridgetest::SimScene {
  protected:
    // What the drive list does with the table: refill and re-point.
    void refill(DiskMagican& m) {
        std::vector<std::shared_ptr<DeviceEntry>> accepted;
        ASSERT_TRUE(LoadDiskInformation(accepted));
        m.installTable(accepted);
    }

    std::string rootOf(const std::string& name) {
        auto info = open(name)->info();
        if (!info.volume) return {};
        std::string root = info.volume->mountPoint.string();
        if (root.back() != '/') root += '/';
        return root;
    }

    drivesim::DriveSpec spec(const std::string& serial) {
        drivesim::DriveSpec s;
        s.serial = serial;
        return s;
    }
};

}  // namespace

TEST_F(DiskMagicanSim, SelectsByDriveNumberAndAnswersItsPathAndSerial) {
    const int a = create("a", spec("KRE0000000001"));
    const int b = create("b", spec("KRE0000000002"));
    DiskMagican m;
    DiskMagican other;
    refill(m);
    refill(other);

    EXPECT_EQ(m.setTargetPhysicalDisk(b), ErrorCodeResult(0));
    EXPECT_EQ(m.getTargetSerialNumber(), "KRE0000000002");
    EXPECT_EQ(m.getDefaultPath(), rootOf("b"));
    EXPECT_EQ(m.targetVolumeRoot(), rootOf("b"));
    EXPECT_FALSE(m.isBusy());

    // Deselecting with -1 answers 200121 and keeps the drive.
    EXPECT_EQ(m.setTargetPhysicalDisk(-1), ErrorCodeResult(kSelectDriveFailed));
    EXPECT_EQ(m.getTargetSerialNumber(), "KRE0000000002");
    // The other object knows nothing of it.
    EXPECT_EQ(other.getTargetSerialNumber(), "");
    EXPECT_EQ(other.getDiskStatus(), ErrorCodeResult(kNoDriveSelected));

    EXPECT_EQ(m.setTargetPhysicalDisk(a), ErrorCodeResult(0));
    EXPECT_EQ(m.getTargetSerialNumber(), "KRE0000000001");
}

TEST_F(DiskMagicanSim, SelectionFollowsTheDriveAcrossReplugsAndEndsWhenItIsGone) {
    create("a", spec("KRE0000000001"));
    const int b = create("b", spec("KRE0000000002"));
    DiskMagican m;
    refill(m);
    ASSERT_EQ(m.setTargetPhysicalDisk(b), ErrorCodeResult(0));

    // Drive a goes: b moves to the first slot and stays selected.
    ASSERT_TRUE(open("a")->detach());
    refill(m);
    EXPECT_EQ(m.getTargetSerialNumber(), "KRE0000000002");
    EXPECT_EQ(m.getDefaultPath(), rootOf("b"));

    // Drive b goes: nothing is selected any more, so no operation hits another disk.
    ASSERT_TRUE(open("a")->attach());
    ASSERT_TRUE(open("b")->detach());
    refill(m);
    EXPECT_EQ(m.getTargetSerialNumber(), "");
    EXPECT_EQ(m.getDefaultPath(), "");
    EXPECT_EQ(m.eraseDisk(0, nullptr), ErrorCodeResult(kNoDriveSelected));
    EXPECT_EQ(m.diskScan(0, nullptr), ErrorCodeResult(kNoDriveSelected));
}

TEST_F(DiskMagicanSim, ADriveThatDoesNotOpenIsNotSelected) {
    const int a = create("a", spec("KRE0000000001"));
    DiskMagican m;
    refill(m);
    ASSERT_TRUE(open("a")->detach());
    EXPECT_EQ(m.setTargetPhysicalDisk(a), ErrorCodeResult(kSelectDriveFailed));
}

}  // namespace sealcore
