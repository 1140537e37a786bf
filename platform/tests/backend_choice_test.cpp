// DRIVESIM_ROOT picks the simulated backends; without it the Linux ones answer.
#include <gtest/gtest.h>

#include "platform/device_watch.h"
#include "platform/enumeration.h"
#include "platform/storage.h"
#include "testsupport/test_folder.h"

using namespace platform;

TEST(BackendChoice, AnEmptySimulatedSceneHasNoDrives) {
    TestFolder scene;
    ScopedEnv env("DRIVESIM_ROOT", scene.path().string());
    auto disk = openDisk(0);
    EXPECT_FALSE(disk.ok());
    EXPECT_NE(disk.status.error, 0);
    EXPECT_FALSE(openVolume(scene.path() / "nothing").ok());
    auto disks = listDisks();
    ASSERT_TRUE(disks.ok()) << disks.status.message;
    EXPECT_TRUE(disks.value.empty());
    EXPECT_EQ(systemDriveNumber(), -1);
    EXPECT_FALSE(holdsRunningSystem(0));
}

TEST(BackendChoice, WithoutTheVariableTheSystemAnswers) {
    ScopedEnv env("DRIVESIM_ROOT", "");
    // A drive number no name maps to is refused before anything is opened.
    auto disk = openDisk(4500, Access::Read);
    EXPECT_FALSE(disk.ok());
    EXPECT_EQ(disk.status.error, ENOENT);
    EXPECT_TRUE(listDisks().ok());
    EXPECT_TRUE(usbTopology().ok());
    auto watch = openDeviceWatch();
    EXPECT_TRUE(watch.ok()) << watch.status.message;
}
