// Device watch: what mount-table changes and udev messages become, the
// delivery thread, and the Linux watch's descriptor.
#include "platform/device_watch.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "discovery/device_watch_linux.h"
#include "helpers/test_child.h"
#include "platform/process.h"
#include "testsupport/test_folder.h"

using namespace platform;
using namespace std::chrono_literals;

TEST(DeviceWatchLinux, MountChangesBecomeVolumeEvents) {
    // Before: the root, an exFAT volume at /media/A and a tmpfs; after, the exFAT volume sits at
    // /media/A2, and a vfat volume and another tmpfs appear.
    auto before = mountinfo::parse(
        "1 0 8:2 / / rw - ext4 /dev/sda2 rw\n"
        "2 1 8:17 / /media/A rw - exfat /dev/sdb1 rw\n"
        "3 1 0:50 / /run/user/1000 rw - tmpfs tmpfs rw\n");
    auto after = mountinfo::parse(
        "1 0 8:2 / / rw - ext4 /dev/sda2 rw\n"
        "4 1 8:33 / /media/B rw - vfat /dev/sdc1 rw\n"
        "5 1 0:51 / /tmp/x rw - tmpfs tmpfs rw\n"
        "6 1 8:17 / /media/A2 rw - exfat /dev/sdb1 rw\n");
    auto events = device_watch_linux::mountChanges(before, after);
    // The tmpfs mounts yield nothing; the moved volume counts as a removal at its old point and an
    // addition at the new one.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, DeviceEventKind::VolumeRemoved);
    EXPECT_EQ(events[0].device, "/dev/sdb1");
    EXPECT_EQ(events[0].mountPoint, "/media/A");
    // Expected order: the removal first, then /media/A2, then /media/B, though /media/B comes
    // first in the after table.
    EXPECT_EQ(events[1].kind, DeviceEventKind::VolumeAdded);
    EXPECT_EQ(events[1].mountPoint, "/media/A2");
    EXPECT_EQ(events[2].kind, DeviceEventKind::VolumeAdded);
    EXPECT_EQ(events[2].device, "/dev/sdc1");
    EXPECT_TRUE(device_watch_linux::mountChanges(after, after).empty());
}

TEST(DeviceWatchLinux, UdevMessagesForDisksOnly) {
    struct Case {
        const char* action;
        const char* devtype;
        const char* sysname;
        bool event;
        DeviceEventKind kind;
    };
    // Only add and remove of disks named like sdb or nvme0n1 produce events; a change, a
    // partition, and sr0, loop3 and dm-1, names fromKernelName also refuses, produce none.
    const Case cases[] = {
        {"add", "disk", "sdb", true, DeviceEventKind::DiskAdded},
        {"remove", "disk", "sdb", true, DeviceEventKind::DiskRemoved},
        {"add", "disk", "nvme0n1", true, DeviceEventKind::DiskAdded},
        {"change", "disk", "sdb", false, {}},
        {"add", "partition", "sdb1", false, {}},
        {"add", "disk", "sr0", false, {}},
        {"add", "disk", "loop3", false, {}},
        {"add", "disk", "dm-1", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.sysname);
        auto e = device_watch_linux::udevEvent(c.action, c.devtype, c.sysname,
                                               std::string("/dev/") + c.sysname);
        ASSERT_EQ(e.has_value(), c.event);
        if (!e) continue;
        EXPECT_EQ(e->kind, c.kind);
        EXPECT_EQ(e->device, std::string("/dev/") + c.sysname);
    }
}

TEST(DeviceWatchLinux, OpensOnTheRealMountTableWithNothingPending) {
    auto watch = openLinuxDeviceWatch(linux_env::LinuxEnv::system());
    ASSERT_TRUE(watch.ok()) << watch.status.message;
    EXPECT_GE(watch.value->fd(), 0);
    EXPECT_TRUE(watch.value->takeEvents().empty());
    // Nothing is pending, so a poll with zero timeout finds the descriptor not readable.
    pollfd p{watch.value->fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);
}

TEST(DeviceWatchLinux, FailsOnAMissingMountTable) {
    TestFolder dir;
    auto env = linux_env::LinuxEnv::system();
    // Points the mount table at a path that does not exist; opening must fail with ENOENT.
    env.mountInfo = dir.path() / "none";
    auto watch = openLinuxDeviceWatch(env);
    EXPECT_FALSE(watch.ok());
    EXPECT_EQ(watch.status.error, ENOENT);
}

TEST(DeviceWatchLinux, UdevIsLoadedByTheFirstWatchNotByAList) {
    // A process of its own, on the Linux backends: this one may have opened
    // a watch already.
    auto r = process::capture({testChild(), "udev-loads"}, 30s, {{}, {"DRIVESIM_ROOT="}}, false);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "0 0 1");
}

namespace {

// A watch fed through a pipe: each byte written is one event.
class PipeWatch : public DeviceWatch {
  public:
    PipeWatch() {
        // On failure both ends are -1, so fd() reports no descriptor.
        if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
    }
    ~PipeWatch() override {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    int fd() const override { return fds_[0]; }
    std::vector<DeviceEvent> takeEvents() override {
        char buf[16];
        // One read of up to 16 bytes; each byte is one event, 'a' an added disk and any other byte
        // a removal, named /dev/sd plus 'b' offset by its place in this read, so "ar" gives sdb
        // added and sdc removed.
        ssize_t n = ::read(fds_[0], buf, sizeof buf);
        std::vector<DeviceEvent> out;
        for (ssize_t i = 0; i < n; ++i)
            out.push_back(
                {buf[i] == 'a' ? DeviceEventKind::DiskAdded : DeviceEventKind::DiskRemoved,
                 std::string("/dev/sd") + char('b' + i),
                 {}});
        return out;
    }
    // The whole string must go into the pipe in one write.
    void send(const char* s) { ASSERT_EQ(::write(fds_[1], s, strlen(s)), ssize_t(strlen(s))); }

  private:
    int fds_[2];
};

}  // namespace

TEST(DeviceWatchThread, DeliversEventsInOrderUntilDestroyed) {
    auto watch = std::make_unique<PipeWatch>();
    // Kept to feed the pipe after ownership moves into the thread; it stays valid until the thread
    // is destroyed.
    PipeWatch* feed = watch.get();
    std::mutex m;
    std::condition_variable cv;
    std::vector<DeviceEvent> got;
    {
        DeviceWatchThread thread(std::move(watch), [&](const DeviceEvent& e) {
            // The callback runs on the delivery thread, so got is guarded and the waiting test is
            // woken.
            std::lock_guard<std::mutex> lock(m);
            got.push_back(e);
            cv.notify_all();
        });
        feed->send("ar");
        // Declared after the thread, this lock is released before the thread is destroyed, so a
        // callback waiting on m can finish.
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return got.size() == 2; }));
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].kind, DeviceEventKind::DiskAdded);
    EXPECT_EQ(got[0].device, "/dev/sdb");
    EXPECT_EQ(got[1].kind, DeviceEventKind::DiskRemoved);
}

TEST(DeviceWatchThread, StopsPromptlyWithNothingHappening) {
    std::atomic<int> calls{0};
    auto start = std::chrono::steady_clock::now();
    {
        // A watch that never fires must let the thread stop well within 5 s without a single call.
        DeviceWatchThread thread(std::make_unique<PipeWatch>(),
                                 [&](const DeviceEvent&) { ++calls; });
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(calls, 0);
}
