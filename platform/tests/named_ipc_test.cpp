#include "platform/named_ipc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "helpers/test_child.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "testsupport/test_folder.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Names unique to this test process, so parallel test runs never meet.
std::string uniqueName(const char* tag) {
    return std::string("ourtest_") + tag + "_" + std::to_string(getpid());
}

}  // namespace

TEST(NamedIpc, RejectsNamesThatCouldEscapeTheirFolder) {
    for (const char* bad : {"", "..", "a/b", "../x", "a b", "x\n"}) {
        EXPECT_EQ(NamedLock::open(bad), nullptr) << bad;
        EXPECT_EQ(SharedBlock::open(bad, 16), nullptr) << bad;
    }
}

TEST(NamedIpc, LockExcludesOtherProcessesAndIsReleasedWhenHolderDies) {
    auto name = uniqueName("lock");
    auto lock = NamedLock::open(name);
    ASSERT_TRUE(lock);

    // The holder prints "locked", then dies 400 ms later without unlocking.
    auto holder = process::capture({testChild(), "lock", name, "400"}, 10s);
    ASSERT_EQ(holder.output, "locked\n");
    EXPECT_TRUE(lock->lock(1s));  // released by the holder's end
    lock->unlock();

    // Held until it is killed; however slowly the child starts, the parent
    // waits for it (the deadline only keeps a broken test from hanging).
    auto pid = process::start({testChild(), "lock", name, "120000"});
    ASSERT_TRUE(pid);
    bool childHolds = false;
    for (const auto deadline = std::chrono::steady_clock::now() + 60s;
         !childHolds && std::chrono::steady_clock::now() < deadline;) {
        if (lock->lock(1ms)) {
            lock->unlock();
            std::this_thread::sleep_for(10ms);
        } else {
            childHolds = true;
        }
    }
    ASSERT_TRUE(childHolds);
    EXPECT_FALSE(lock->lock(50ms));
    process::stop({*pid}, 1s);  // killed holder: the lock comes free
    EXPECT_TRUE(lock->lock(30s));
    lock->unlock();
}

TEST(NamedIpc, ThreadsSharingOneLockObjectExcludeEachOther) {
    auto lock = NamedLock::open(uniqueName("threads"));
    ASSERT_TRUE(lock);
    ASSERT_TRUE(lock->lock(1s));
    bool other = true;
    std::thread t([&] { other = lock->lock(50ms); });
    t.join();
    EXPECT_FALSE(other);
    lock->unlock();
}

TEST(NamedIpc, SharedBlockIsSharedBetweenProcessesUnderTheLock) {
    auto name = uniqueName("block");
    auto block = SharedBlock::open(name, 16);
    ASSERT_TRUE(block);
    std::memset(block->data(), 0, 16);

    auto a = process::start({testChild(), "shm-add", name, "2000"});
    auto b = process::start({testChild(), "shm-add", name, "2000"});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(process::wait(*a, 30s), 0);
    EXPECT_EQ(process::wait(*b, 30s), 0);
    uint32_t v;
    std::memcpy(&v, block->data(), 4);
    EXPECT_EQ(v, 4000u);  // no increment lost

    struct stat st {};
    ASSERT_EQ(stat(sharedBlockPath(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(NamedIpc, SimulatedSceneGetsItsOwnNamespace) {
    auto plain = sharedBlockPath("device_key0");
    TestFolder scene;
    ScopedEnv env("DRIVESIM_ROOT", scene.path().string());
    EXPECT_NE(sharedBlockPath("device_key0"), plain);
}

bool onDisk(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

TEST(NamedIpc, ObjectsGoWithTheirLastUserAndLiveOutsideTheSharedMemoryFolder) {
    const auto name = uniqueName("last");
    {
        auto lock = NamedLock::open(name);
        auto block = SharedBlock::open(name, 16);
        ASSERT_TRUE(lock && block);
        ASSERT_TRUE(lock->lock(1s));
        lock->unlock();
        for (const auto& p : {namedLockPath(name), sharedBlockPath(name)}) {
            EXPECT_TRUE(onDisk(p)) << p;
            EXPECT_NE(p.string().rfind("/dev/shm/", 0), 0u) << p;
        }
        block->data()[0] = 7;
        auto second = SharedBlock::open(name, 16);
        ASSERT_TRUE(second);
        block.reset();  // another user still has it: the value stays
        EXPECT_EQ(second->data()[0], 7);
    }
    EXPECT_FALSE(onDisk(namedLockPath(name)));
    EXPECT_FALSE(onDisk(sharedBlockPath(name)));
    auto fresh = SharedBlock::open(name, 16);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->data()[0], 0);  // as a named block made anew
}

TEST(NamedIpc, ASceneKeepsItsObjectsInsideItself) {
    TestFolder scene;
    ScopedEnv env("DRIVESIM_ROOT", scene.path().string());
    auto block = SharedBlock::open("device_key0", 16);
    ASSERT_TRUE(block);
    const auto path = sharedBlockPath("device_key0");
    EXPECT_EQ(path.parent_path().parent_path(), scene.path());
    EXPECT_TRUE(onDisk(path));
}

TEST(NamedIpc, ALastUserRemovingTheLockFileNeverSplitsTheLock) {
    const auto name = uniqueName("split");
    auto holder = NamedLock::open(name);
    auto leaving = NamedLock::open(name);
    ASSERT_TRUE(holder && leaving);
    leaving.reset();  // nobody held it: its file goes
    EXPECT_FALSE(onDisk(namedLockPath(name)));
    // The holder's descriptor names the removed file; its lock must be on the
    // file everyone else finds.
    ASSERT_TRUE(holder->lock(1s));
    auto other = NamedLock::open(name);
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->lock(20ms));
    other.reset();  // a user that goes while the lock is held removes nothing
    auto third = NamedLock::open(name);
    ASSERT_TRUE(third);
    EXPECT_FALSE(third->lock(20ms));
    holder->unlock();
    EXPECT_TRUE(third->lock(1s));
    third->unlock();
}

TEST(NamedIpc, ASceneCleanUpRemovesWhatKilledProcessesLeftAndKeepsWhatIsHeld) {
    TestFolder scene;
    ScopedEnv env("DRIVESIM_ROOT", scene.path().string());
    const auto left = uniqueName("left");
    const auto held = uniqueName("held");
    // A holder that is killed leaves its lock file behind.
    auto killed = process::start({testChild(), "lock", left, "60000"});
    ASSERT_TRUE(killed);
    auto lockLeft = NamedLock::open(left);
    ASSERT_TRUE(lockLeft);
    bool childHolds = false;
    for (int i = 0; i < 5000 && !childHolds; ++i) {
        childHolds = !lockLeft->lock(0ms);
        if (!childHolds) {
            lockLeft->unlock();
            std::this_thread::sleep_for(1ms);
        }
    }
    ASSERT_TRUE(childHolds);
    lockLeft.reset();
    process::stop({*killed}, 1s);
    ASSERT_TRUE(onDisk(namedLockPath(left)));

    auto holder = NamedLock::open(held);
    ASSERT_TRUE(holder && holder->lock(1s));
    removeUnusedIpcObjects(scene.path());
    EXPECT_FALSE(onDisk(namedLockPath(left)));
    EXPECT_TRUE(onDisk(namedLockPath(held)));
    auto other = NamedLock::open(held);
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->lock(20ms));
    holder->unlock();
    holder.reset();
    other.reset();
    removeUnusedIpcObjects(scene.path());
    EXPECT_FALSE(onDisk(scene.path() / ".ipc"));
}

TEST(FolderLock, OneHolderAtATimeAcrossProcessesAndNeverInherited) {
    TestFolder dir;
    std::error_code ec;
    auto held = FolderLock::tryTake(dir.path(), ec);
    ASSERT_TRUE(held) << ec.message();

    // A second taker, in this process or another, is refused at once.
    EXPECT_FALSE(FolderLock::tryTake(dir.path(), ec));
    EXPECT_EQ(ec, std::errc::resource_unavailable_try_again);
    auto refused = process::capture({testChild(), "folder-lock", dir.path().string(), "0"}, 10s);
    EXPECT_EQ(refused.exitCode, 3) << refused.output;

    // A child started while it is held does not keep it.
    auto sleeper = process::start({testChild(), "sleep", "5000"});
    ASSERT_TRUE(sleeper);
    held.reset();
    EXPECT_TRUE(FolderLock::tryTake(dir.path(), ec)) << ec.message();
    process::stop({*sleeper}, 1s);

    // A holder that is killed lets go.
    auto holder = process::start({testChild(), "folder-lock", dir.path().string(), "60000"});
    ASSERT_TRUE(holder);
    bool childHolds = false;
    for (int i = 0; i < 5000 && !childHolds; ++i) {
        childHolds = !FolderLock::tryTake(dir.path(), ec);
        if (!childHolds) std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(childHolds);
    process::stop({*holder}, 1s);
    EXPECT_TRUE(FolderLock::tryTake(dir.path(), ec)) << ec.message();

    // Nothing to lock: the reason, not "busy".
    EXPECT_FALSE(FolderLock::tryTake(dir.path() / "missing", ec));
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
