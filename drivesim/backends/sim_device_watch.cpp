// Device watch on simulated drives: inotify on the simulator root and on each
// drive folder (state is replaced by rename, the volume folder is renamed when
// it mounts or unmounts); each wake-up compares what is attached and mounted
// with the last look and reports the difference.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>

#include "sim_backend.h"
#include "sim_scene.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// makeSimDeviceWatch opens a non-blocking inotify descriptor on the root, and SimDeviceWatch then
// adds drive-folder watches and takes a first snapshot, so the first takeEvents reports changes
// made after construction. A caller polls fd() and calls takeEvents, which empties the queue,
// re-checks drive-folder watches and compares a fresh snapshot with last_. The inotify records
// themselves are thrown away: they only signal that something changed. With IN_ONLYDIR, the root
// watch fails unless root is a folder.
constexpr uint32_t kRootMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;
constexpr uint32_t kDriveMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

// disks holds the disk and CD-ROM device names of attached drives; volumes holds only mounted
// volumes.
struct Snapshot {
    std::set<std::string> disks;
    std::map<std::string, fs::path> volumes;  // device -> mount point
};

Snapshot look(const fs::path& root) {
    Snapshot s;
    for (const auto& d : sim::sceneInfo(root)) {
        if (!d.attached) continue;
        s.disks.insert(sim::diskDevice(d));
        s.disks.insert(sim::cdromDevice(d));
        if (d.volume) s.volumes[sim::volumeDevice(d)] = d.volume->mountPoint;
    }
    return s;
}

class SimDeviceWatch final : public DeviceWatch {
  public:
    SimDeviceWatch(fs::path root, int fd) : root_(std::move(root)), fd_(fd) {
        watchDriveFolders();
        last_ = look(root_);
    }
    ~SimDeviceWatch() override { close(fd_); }

    int fd() const override { return fd_; }

    std::vector<DeviceEvent> takeEvents() override {
        drain();
        watchDriveFolders();
        Snapshot now = look(root_);
        std::vector<DeviceEvent> events;
        // Removals are listed before additions. A volume whose mount point moved from /a to /b
        // gives VolumeRemoved(dev, /a) and later VolumeAdded(dev, /b).
        for (const auto& [device, mount] : last_.volumes) {
            auto it = now.volumes.find(device);
            if (it == now.volumes.end() || it->second != mount) {
                events.push_back({DeviceEventKind::VolumeRemoved, device, mount});
            }
        }
        for (const auto& disk : last_.disks) {
            if (!now.disks.count(disk)) events.push_back({DeviceEventKind::DiskRemoved, disk, {}});
        }
        for (const auto& disk : now.disks) {
            if (!last_.disks.count(disk)) events.push_back({DeviceEventKind::DiskAdded, disk, {}});
        }
        for (const auto& [device, mount] : now.volumes) {
            auto it = last_.volumes.find(device);
            if (it == last_.volumes.end() || it->second != mount) {
                events.push_back({DeviceEventKind::VolumeAdded, device, mount});
            }
        }
        last_ = std::move(now);
        return events;
    }

  private:
    // Reads until read returns 0 or fails with anything but EINTR (EAGAIN once empty, as the fd is
    // non-blocking); the buffer is aligned so the kernel's event records fit it.
    void drain() {
        alignas(inotify_event) char buf[8192];
        while (true) {
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n > 0) continue;
            if (n < 0 && errno == EINTR) continue;
            break;
        }
    }

    // Watches each drive folder once; the kernel drops the watch of a folder
    // that is removed, and a name that comes back is a new folder.
    void watchDriveFolders() {
        std::set<std::string> present;
        for (const auto& name : drivesim::listDrives(root_)) {
            present.insert(name);
            ino_t inode = inodeOf(root_ / name);
            auto it = watched_.find(name);
            // Same name and same inode means the existing watch still holds; a new inode means the
            // folder was recreated and needs a new watch.
            if (it != watched_.end() && it->second == inode) continue;
            if (inotify_add_watch(fd_, (root_ / name).c_str(), kDriveMask) >= 0) {
                watched_[name] = inode;
            }
        }
        // Forgetting vanished names lets a folder made again under that name be watched afresh.
        for (auto it = watched_.begin(); it != watched_.end();) {
            it = present.count(it->first) ? std::next(it) : watched_.erase(it);
        }
    }

    static ino_t inodeOf(const fs::path& p) {
        struct stat s;
        return stat(p.c_str(), &s) == 0 ? s.st_ino : 0;
    }

    fs::path root_;
    int fd_;
    std::map<std::string, ino_t> watched_;
    Snapshot last_;
};

}  // namespace

Result<std::unique_ptr<DeviceWatch>> makeSimDeviceWatch(const std::filesystem::path& root) {
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return Result<std::unique_ptr<DeviceWatch>>::failure(errno, "inotify");
    if (inotify_add_watch(fd, root.c_str(), kRootMask) < 0) {
        // errno is saved before close, which may overwrite it; the fd is closed so a failed start
        // keeps no descriptor.
        int e = errno;
        close(fd);
        return Result<std::unique_ptr<DeviceWatch>>::failure(
            e, "cannot watch simulator root " + root.string());
    }
    return Result<std::unique_ptr<DeviceWatch>>::of(std::make_unique<SimDeviceWatch>(root, fd));
}

}  // namespace platform
