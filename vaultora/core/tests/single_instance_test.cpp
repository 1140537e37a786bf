// One copy of the tool per user and scene.
#include "vaultora/single_instance.h"

#include <gtest/gtest.h>

#include <fstream>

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

TEST(SingleInstance, WithoutALockFolderTheToolStillRuns) {
    TestFolder folder;
    auto file = folder.path() / "not-a-folder";
    { std::ofstream(file) << "x"; }
    ScopedEnv run("XDG_RUNTIME_DIR", file.string());
    InstanceClaim claim = ClaimInstance();
    EXPECT_FALSE(claim.anotherRuns);
    EXPECT_FALSE(claim.lock);
}
