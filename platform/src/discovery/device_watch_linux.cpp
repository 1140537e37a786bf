/*
 * Turns kernel notifications into disk and volume events on Linux. One epoll descriptor gathers
 * two sources: the mount table file, which signals a change as priority or error readiness, and,
 * when libudev loads, a netlink monitor filtered to block disks. The caller waits on fd() and then
 * calls takeEvents. That call drains udev messages through udevEvent, then diffs a fresh read of
 * the mount table against the last one through mountChanges, and keeps the new table for the next
 * call. libudev is opened on first use, once per process, and its function table is shared by
 * every watch.
 */
#include "device_watch_linux.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <libudev.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <type_traits>
#include <utility>

#include "drive_numbers.h"

namespace platform {
namespace device_watch_linux {
namespace {

using Key = std::pair<std::string, std::string>;  // source, mount point

// Keeps only mounts whose source starts with /dev/, as (source, mount point) pairs. The set merges
// identical pairs and sorts them, so the events come out in sorted order.
std::set<Key> blockMounts(const std::vector<mountinfo::Mount>& mounts) {
    std::set<Key> out;
    for (const auto& m : mounts) {
        if (m.source.rfind("/dev/", 0) == 0) out.insert({m.source, m.mountPoint});
    }
    return out;
}

}  // namespace

// A mount that moves yields two events. For example, /dev/sdb1 going from /mnt/a to /mnt/b gives
// VolumeRemoved(/dev/sdb1, /mnt/a) and then VolumeAdded(/dev/sdb1, /mnt/b). All removals are
// pushed before any addition.
std::vector<DeviceEvent> mountChanges(const std::vector<mountinfo::Mount>& before,
                                      const std::vector<mountinfo::Mount>& after) {
    const auto was = blockMounts(before), now = blockMounts(after);
    std::vector<DeviceEvent> out;
    for (const auto& k : was) {
        if (!now.count(k)) out.push_back({DeviceEventKind::VolumeRemoved, k.first, k.second});
    }
    for (const auto& k : now) {
        if (!was.count(k)) out.push_back({DeviceEventKind::VolumeAdded, k.first, k.second});
    }
    return out;
}

std::optional<DeviceEvent> udevEvent(const std::string& action, const std::string& devtype,
                                     const std::string& sysname, const std::string& devnode) {
    // Only whole disks whose kernel name maps to a drive number pass. "sdb" passes; "sdb1", "sr0"
    // and "loop0" have no number and are dropped.
    if (devtype != "disk" || !drive_numbers::fromKernelName(sysname)) return std::nullopt;
    if (action == "add") return DeviceEvent{DeviceEventKind::DiskAdded, devnode, {}};
    if (action == "remove") return DeviceEvent{DeviceEventKind::DiskRemoved, devnode, {}};
    // Any other action, such as "change", produces no event.
    return std::nullopt;
}

}  // namespace device_watch_linux

namespace {

// libudev, loaded by the first watch: a process that lists drives and never
// watches (most of them) does not pay for loading it. Kept loaded: the
// functions are held for the life of the process.
struct Udev {
    // Each member has the exact type of the libudev function it is looked up for, so a dlsym
    // result can be cast straight to it.
    decltype(&udev_new) newContext = nullptr;
    decltype(&udev_unref) unref = nullptr;
    decltype(&udev_monitor_new_from_netlink) monitorFromNetlink = nullptr;
    decltype(&udev_monitor_filter_add_match_subsystem_devtype) matchSubsystem = nullptr;
    decltype(&udev_monitor_enable_receiving) enableReceiving = nullptr;
    decltype(&udev_monitor_get_fd) monitorFd = nullptr;
    decltype(&udev_monitor_receive_device) receive = nullptr;
    decltype(&udev_monitor_unref) monitorUnref = nullptr;
    decltype(&udev_device_get_action) action = nullptr;
    decltype(&udev_device_get_devtype) devtype = nullptr;
    decltype(&udev_device_get_sysname) sysname = nullptr;
    decltype(&udev_device_get_devnode) devnode = nullptr;
    decltype(&udev_device_unref) deviceUnref = nullptr;
};

// Null when the library or one of its functions is missing.
const Udev* udevLibrary() {
    // The function-local static is initialised once, even across threads. A failure is cached as
    // null for the life of the process and is never retried.
    static const Udev* const loaded = []() -> const Udev* {
        // RTLD_NODELETE keeps the library mapped even if a handle is closed, so the stored
        // function pointers stay callable.
        void* lib = dlopen(OUR_UDEV_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!lib) return nullptr;
        // The table is static, so the pointer returned outlives the lambda.
        static Udev u;
        bool all = true;
        auto find = [lib, &all](auto& function, const char* name) {
            function =
                reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(lib, name));
            // all turns false at the first symbol that is missing and stays false.
            all = all && function;
        };
        find(u.newContext, "udev_new");
        find(u.unref, "udev_unref");
        find(u.monitorFromNetlink, "udev_monitor_new_from_netlink");
        find(u.matchSubsystem, "udev_monitor_filter_add_match_subsystem_devtype");
        find(u.enableReceiving, "udev_monitor_enable_receiving");
        find(u.monitorFd, "udev_monitor_get_fd");
        find(u.receive, "udev_monitor_receive_device");
        find(u.monitorUnref, "udev_monitor_unref");
        find(u.action, "udev_device_get_action");
        find(u.devtype, "udev_device_get_devtype");
        find(u.sysname, "udev_device_get_sysname");
        find(u.devnode, "udev_device_get_devnode");
        find(u.deviceUnref, "udev_device_unref");
        // A table with any missing function is never handed out.
        return all ? &u : nullptr;
    }();
    return loaded;
}

class LinuxDeviceWatch final : public DeviceWatch {
  public:
    // Each handle is checked because start can fail partway and leave the later ones unset. The
    // monitor is released before the context it was made from. u_ is non-null whenever udev_ or
    // monitor_ is set.
    ~LinuxDeviceWatch() override {
        if (monitor_) u_->monitorUnref(monitor_);
        if (udev_) u_->unref(udev_);
        if (mountFd_ >= 0) ::close(mountFd_);
        if (epoll_ >= 0) ::close(epoll_);
    }

    // If a step fails, start returns at once. Whatever was opened so far is closed by the
    // destructor.
    Status start(linux_env::LinuxEnv env) {
        env_ = std::move(env);
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (epoll_ < 0) return Status::failure(errno, "epoll_create1");

        // This descriptor serves only as a readiness source. The table itself is read by path
        // through mountinfo::read on each call.
        mountFd_ = ::open(env_.mountInfo.c_str(), O_RDONLY | O_CLOEXEC);
        if (mountFd_ < 0) return Status::failure(errno, "open " + env_.mountInfo.string());
        // The mount table signals a change as an exceptional condition.
        epoll_event ev{};
        ev.events = EPOLLPRI | EPOLLERR;
        ev.data.fd = mountFd_;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, mountFd_, &ev) != 0)
            return Status::failure(errno, "watch " + env_.mountInfo.string());
        // This baseline makes the first takeEvents report only changes made after start.
        mounts_ = mountinfo::read(env_.mountInfo);

        // Without udev (a container) disks go unreported; volumes still are.
        u_ = udevLibrary();
        if (u_) udev_ = u_->newContext();
        if (udev_) monitor_ = u_->monitorFromNetlink(udev_, "udev");
        // libudev returns 0 on success. If filtering or receiving cannot be set up, the monitor's
        // descriptor is never added to the epoll set.
        if (monitor_ && u_->matchSubsystem(monitor_, "block", "disk") == 0 &&
            u_->enableReceiving(monitor_) == 0) {
            epoll_event uev{};
            uev.events = EPOLLIN;
            uev.data.fd = u_->monitorFd(monitor_);
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, uev.data.fd, &uev);
        }
        // Success is returned even without udev, because volume events still work.
        return Status::success();
    }

    // The epoll descriptor becomes readable when either source is ready.
    int fd() const override { return epoll_; }

    std::vector<DeviceEvent> takeEvents() override {
        // One look takes the mount table's notice (polling it clears it). The
        // monitor stays ready until its messages are read below: waiting for
        // the set to fall quiet first would spin for ever.
        epoll_event events[4];
        // A zero timeout means this call never blocks. Four slots cover the two descriptors that
        // can be registered.
        static_cast<void>(::epoll_wait(epoll_, events, 4, 0));
        std::vector<DeviceEvent> out;
        if (monitor_) {
            // Messages are received until receive returns null.
            while (udev_device* dev = u_->receive(monitor_)) {
                // A null string from libudev becomes empty, so udevEvent always gets valid
                // strings.
                auto text = [](const char* s) { return std::string(s ? s : ""); };
                if (auto e = device_watch_linux::udevEvent(
                        text(u_->action(dev)), text(u_->devtype(dev)), text(u_->sysname(dev)),
                        text(u_->devnode(dev))))
                    out.push_back(*e);
                // Every received device is released, whether or not it produced an event.
                u_->deviceUnref(dev);
            }
        }
        // The table is re-read on every call, even when only udev woke the caller, so a mount
        // change is reported whichever source became ready.
        auto now = mountinfo::read(env_.mountInfo);
        for (auto& e : device_watch_linux::mountChanges(mounts_, now)) out.push_back(std::move(e));
        mounts_ = std::move(now);
        return out;
    }

  private:
    linux_env::LinuxEnv env_;
    int epoll_ = -1;
    int mountFd_ = -1;
    // This is the shared, process-wide function table. The watch does not own it.
    const Udev* u_ = nullptr;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    std::vector<mountinfo::Mount> mounts_;
};

}  // namespace

// If start fails, the unique_ptr destroys the watch, which closes whatever start had opened.
Result<std::unique_ptr<DeviceWatch>> openLinuxDeviceWatch(linux_env::LinuxEnv env) {
    auto watch = std::make_unique<LinuxDeviceWatch>();
    if (Status s = watch->start(std::move(env)); !s)
        return Result<std::unique_ptr<DeviceWatch>>::failure(std::move(s));
    return Result<std::unique_ptr<DeviceWatch>>::of(std::move(watch));
}

}  // namespace platform
