#include "platform/named_ipc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/mman.h>

#include <cstring>
#include <thread>

#include "platform/paths.h"
#include "platform/process.h"
#include "testsupport/test_folder.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

std::string child() { return (programFolder() / "platform_test_child").string(); }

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
    auto holder = process::capture({child(), "lock", name, "400"}, 10s);
    ASSERT_EQ(holder.output, "locked\n");
    EXPECT_TRUE(lock->lock(1s));  // released by the holder's end
    lock->unlock();

    auto pid = process::start({child(), "lock", name, "2000"});
    ASSERT_TRUE(pid);
    // Wait until the child holds it.
    bool childHolds = false;
    for (int i = 0; i < 200 && !childHolds; ++i) {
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
    EXPECT_TRUE(lock->lock(2s));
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

    auto a = process::start({child(), "shm-add", name, "2000"});
    auto b = process::start({child(), "shm-add", name, "2000"});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(process::wait(*a, 30s), 0);
    EXPECT_EQ(process::wait(*b, 30s), 0);
    uint32_t v;
    std::memcpy(&v, block->data(), 4);
    EXPECT_EQ(v, 4000u);  // no increment lost

    struct stat st {};
    std::string path = "/dev/shm/" + ipcObjectName(name);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    shm_unlink(("/" + ipcObjectName(name)).c_str());
}

TEST(NamedIpc, SimulatedSceneGetsItsOwnNamespace) {
    auto plain = ipcObjectName("device_key0");
    TestFolder scene;
    ScopedEnv env("DRIVESIM_ROOT", scene.path().string());
    EXPECT_NE(ipcObjectName("device_key0"), plain);
}
