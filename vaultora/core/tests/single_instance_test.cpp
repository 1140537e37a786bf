// One copy of the tool per user and scene.
#include "vaultora/single_instance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "device/tool/tool_instance.h"
#include "testsupport/test_folder.h"

using namespace vaultora;

TEST(SingleInstance, TheSecondClaimFindsTheFirst) {
    TestFolder folder;
    ScopedEnv run("XDG_RUNTIME_DIR", folder.path().string());
    InstanceClaim first = ClaimInstance();
    ASSERT_FALSE(first.anotherRuns);
    ASSERT_TRUE(first.lock);
    InstanceClaim second = ClaimInstance();
    EXPECT_TRUE(second.anotherRuns);
    EXPECT_FALSE(second.lock);

    first.lock.reset();  // the first copy ends
    InstanceClaim third = ClaimInstance();
    EXPECT_FALSE(third.anotherRuns);
}

// The device library looks whether a copy runs without taking the claim
// away from it, and without keeping the lock from the next copy.
TEST(SingleInstance, TheDeviceLibrarySeesARunningCopy) {
    TestFolder folder;
    ScopedEnv run("XDG_RUNTIME_DIR", folder.path().string());
    EXPECT_FALSE(sealcore::ToolCopyRuns());
    InstanceClaim first = ClaimInstance();
    ASSERT_TRUE(first.lock);
    EXPECT_TRUE(sealcore::ToolCopyRuns());
    EXPECT_TRUE(ClaimInstance().anotherRuns);

    first.lock->unlock();
    first.lock.reset();  // the first copy ends
    EXPECT_FALSE(sealcore::ToolCopyRuns());
    InstanceClaim next = ClaimInstance();
    EXPECT_FALSE(next.anotherRuns);
    ASSERT_TRUE(next.lock);
    next.lock->unlock();
}

// The lock folder's place taken by a file: no lock can be had, and the tool
// runs all the same.
TEST(SingleInstance, WithoutALockFolderTheToolStillRuns) {
    TestFolder folder;
    { std::ofstream(folder.path() / ("our-ipc-" + std::to_string(::getuid()))) << "x"; }
    ScopedEnv run("XDG_RUNTIME_DIR", folder.path().string());
    InstanceClaim claim = ClaimInstance();
    EXPECT_FALSE(claim.anotherRuns);
    EXPECT_FALSE(claim.lock);
}
