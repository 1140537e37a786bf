/*
 * Gives Linux storage access through device nodes, sysfs, the udev database and mountinfo, all
 * reached through a LinuxEnv shared by the backend and its devices. LinuxStorage resolves a drive
 * number or a mount point to a kernel block name, opens its node, and hands the descriptor to a
 * LinuxDevice that owns it. A device sends SCSI and NVMe commands to its disk's descriptor and
 * reads and writes in whole sectors. It takes an exclusive claim by unmounting everything on the
 * device and its partitions before opening with O_EXCL; unlockExclusive or the destructor closes
 * the claim and mounts those again. Label changes and remounts use the same unmount-then-restore
 * order.
 */
#include "storage_linux.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "discovery/drive_numbers.h"
#include "discovery/sysfs_block.h"
#include "discovery/udev_db.h"
#include "files/write_all.h"
#include "nvme_admin.h"
#include "partition_wipe.h"
#include "sg_io.h"
#include "volumes/mount_control.h"
#include "volumes/mountinfo.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

using linux_env::LinuxEnv;
using Env = std::shared_ptr<const LinuxEnv>;

Status errnoStatus(int error, const std::string& what) {
    return Status::failure(error, what + ": " + std::strerror(error));
}

// Returns -1 with errno set on failure. On Linux, O_EXCL on a block device without O_CREAT fails
// with EBUSY while the device is mounted or claimed elsewhere. The read-only retry keeps O_EXCL
// and O_CLOEXEC.
int openNode(const fs::path& node, Access access, bool exclusive) {
    int flags = (access == Access::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    if (exclusive) flags |= O_EXCL;
    int fd = ::open(node.c_str(), flags);
    // Read-only media (a CD-ROM unit) still open for reading, as their handles did.
    if (fd < 0 && errno == EROFS && access == Access::ReadWrite)
        fd = ::open(node.c_str(), (flags & ~O_RDWR) | O_RDONLY);
    return fd;
}

// -1 for a name that drive_numbers does not map to a drive.
int driveNumberOf(const std::string& disk) {
    auto n = drive_numbers::fromKernelName(disk);
    return n ? *n : -1;
}

// Mounts that stand on any of these block devices, in file order.
std::vector<mountinfo::Mount> mountsOn(const LinuxEnv& env, const std::set<std::string>& names) {
    std::vector<mountinfo::Mount> out;
    for (auto& m : mountinfo::read(env.mountInfo)) {
        // Mounts whose source resolves to no block device are skipped.
        auto b = sysfs::byMountSource(env, m.major, m.minor, m.source);
        if (b && names.count(b->name)) out.push_back(std::move(m));
    }
    return out;
}

class LinuxDevice final : public StorageDevice {
  public:
    // Takes ownership of fd, which the destructor closes.
    LinuxDevice(Env env, DeviceKind kind, std::string name, std::string disk, Access access, int fd)
        : env_(std::move(env)),
          kind_(kind),
          name_(std::move(name)),
          disk_(std::move(disk)),
          access_(access),
          fd_(fd) {}

    ~LinuxDevice() override {
        // The claim is released first so the file systems it took down are mounted again; then
        // both descriptors are closed.
        if (exclusiveFd_ >= 0) unlockExclusive();
        if (diskFd_ >= 0) ::close(diskFd_);
        ::close(fd_);
    }

    DeviceKind kind() const override { return kind_; }
    // A volume reports its disk's drive number; a volume with no single disk reports -1.
    int driveNumber() const override { return disk_.empty() ? -1 : driveNumberOf(disk_); }
    std::string name() const override { return env_->node(name_).string(); }

    ScsiResult sendScsi(const ScsiRequest& request) override {
        int fd = commandFd();
        if (fd < 0) {
            ScsiResult r;
            // commandFd returns a negated errno, so -fd is the error.
            r.systemError = -fd;
            return r;
        }
        return sendScsiWithRules(request, [this, fd](const ScsiRequest& once) {
            return sg_io::sendOnce(fd, once, env_->ioctl);
        });
    }

    NvmeResult nvmeAdmin(const NvmeRequest& request) override {
        int fd = commandFd();
        if (fd < 0) {
            NvmeResult r;
            r.systemError = -fd;
            return r;
        }
        return nvme_admin::send(fd, request, env_->ioctl);
    }

    MiniportResult miniport(MiniportRoute, uint8_t*, size_t, size_t) override {
        MiniportResult r;
        r.systemError = ENOTSUP;  // vendor driver interfaces Linux has no equivalent of
        return r;
    }

    Result<ScsiAddress> scsiAddress() override {
        if (disk_.empty()) return Result<ScsiAddress>::failure(ENODEV, "no disk under " + name_);
        std::error_code ec;
        fs::path dev = fs::canonical(env_->sysRoot / "class" / "block" / disk_ / "device", ec);
        unsigned h = 0, c = 0, t = 0, l = 0;
        char tail = 0;
        // The device link resolves to a folder named host:channel:target:lun, so "2:0:1:0" gives
        // 2, 0, 1, 0. The extra %c makes sscanf return 5 when anything follows the fourth number,
        // which refuses such names. Each number is cut to eight bits.
        if (ec || std::sscanf(dev.filename().c_str(), "%u:%u:%u:%u%c", &h, &c, &t, &l, &tail) != 4)
            return Result<ScsiAddress>::failure(ENOTSUP, disk_ + " is not a SCSI device");
        return Result<ScsiAddress>::of({uint8_t(h), uint8_t(c), uint8_t(t), uint8_t(l)});
    }

    Result<uint64_t> capacityBytes() override {
        uint64_t bytes = 0;
        errno = 0;
        // On a volume this is the size of the partition, not of the disk.
        if (env_->ioctl(fd_, BLKGETSIZE64, &bytes) != 0)
            return Result<uint64_t>::failure(errnoStatus(errno, "BLKGETSIZE64 " + name_));
        return Result<uint64_t>::of(bytes);
    }

    Result<uint32_t> logicalSectorSize() override {
        int size = 0;
        errno = 0;
        if (env_->ioctl(fd_, BLKSSZGET, &size) != 0)
            return Result<uint32_t>::failure(errnoStatus(errno, "BLKSSZGET " + name_));
        if (size <= 0) return Result<uint32_t>::failure(EIO, "no sector size for " + name_);
        return Result<uint32_t>::of(static_cast<uint32_t>(size));
    }

    Status readAt(uint64_t offset, void* buffer, size_t length) override {
        if (Status s = checkAligned(offset, length, buffer); !s) return s;
        auto* p = static_cast<uint8_t*>(buffer);
        size_t done = 0;
        while (done < length) {
            // A short read continues from where it stopped and EINTR is retried. Reaching the end
            // before length bytes is EIO.
            ssize_t n = ::pread(fd_, p + done, length - done, off_t(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errnoStatus(errno, "read " + name_);
            if (n == 0) return Status::failure(EIO, "read past the end of " + name_);
            done += size_t(n);
        }
        return Status::success();
    }

    Status writeAt(uint64_t offset, const void* buffer, size_t length) override {
        if (Status s = checkAligned(offset, length, buffer); !s) return s;
        size_t done = 0;
        if (int err = writeAllAt(fd_, buffer, length, offset, done))
            return errnoStatus(err, "write " + name_);
        return Status::success();
    }

    Status flush() override {
        if (::fsync(fd_) != 0) return errnoStatus(errno, "flush " + name_);
        return Status::success();
    }

    Status wipePartitionTables() override {
        if (kind_ != DeviceKind::Disk) return Status::failure(EINVAL, "not a disk: " + name_);
        auto capacity = capacityBytes();
        if (!capacity) return capacity.status;
        auto sector = logicalSectorSize();
        if (!sector) return sector.status;
        // Written in pieces of at most 1 MiB from one zero buffer that only grows. With 512-byte
        // sectors the entry array takes 32 sectors, so the first 34 sectors (17408 bytes) and the
        // last 33 (16896 bytes) are zeroed and then fsync'd.
        constexpr size_t kChunk = 1 << 20;
        std::vector<uint8_t> zeros;
        for (const auto& r : partition_wipe::ranges(capacity.value, sector.value)) {
            for (uint64_t done = 0; done < r.length;) {
                const size_t n = size_t(std::min<uint64_t>(kChunk, r.length - done));
                if (zeros.size() < n) zeros.assign(n, 0);
                if (Status s = writeAt(r.offset + done, zeros.data(), n); !s) return s;
                done += n;
            }
        }
        return flush();
    }

    Status rereadPartitions() override {
        if (kind_ != DeviceKind::Disk) return Status::failure(EINVAL, "not a disk: " + name_);
        // When we hold the disk exclusively, only our claim may ask for it.
        int fd = exclusiveFd_ >= 0 ? exclusiveFd_ : fd_;
        errno = 0;
        if (env_->ioctl(fd, BLKRRPART, nullptr) != 0)
            return errnoStatus(errno, "re-read partitions of " + name_);
        return Status::success();
    }

    Status lockExclusive() override {
        // A second call while the claim is held changes nothing.
        if (exclusiveFd_ >= 0) return Status::success();
        std::vector<mountinfo::Mount> done;
        // Every mount on the device, and for a disk on its partitions, comes down first, because
        // O_EXCL cannot be had while any of them is mounted.
        Status s = mount_control::unmountAll(*env_, mountsOn(*env_, coveredNames()), done);
        if (!s) return s;
        int fd = openNode(env_->node(name_), access_, true);
        if (fd < 0) {
            // errno is saved before restore, which can overwrite it.
            int e = errno;
            mount_control::restore(*env_, done);
            return errnoStatus(e, "exclusive open of " + name_);
        }
        exclusiveFd_ = fd;
        unmounted_ = std::move(done);
        return Status::success();
    }

    Status unlockExclusive() override {
        if (exclusiveFd_ < 0) return Status::success();
        ::close(exclusiveFd_);
        // With the claim closed the file systems can be mounted again. unmounted_ is cleared even
        // when restore fails, so the failure is reported once and not retried.
        exclusiveFd_ = -1;
        Status s = mount_control::restore(*env_, unmounted_);
        unmounted_.clear();
        return s;
    }

    Status remount() override {
        if (kind_ != DeviceKind::Volume) return Status::failure(EINVAL, "not a volume: " + name_);
        // Takes the volume's mounts down and brings them back as they were; a volume with no
        // mounts is ENOENT.
        auto mounts = mountsOn(*env_, {name_});
        if (mounts.empty()) return Status::failure(ENOENT, name_ + " is not mounted");
        std::vector<mountinfo::Mount> done;
        if (Status s = mount_control::unmountAll(*env_, mounts, done); !s) return s;
        return mount_control::restore(*env_, done);
    }

    Status setVolumeLabel(const std::string& label) override {
        if (kind_ != DeviceKind::Volume) return Status::failure(EINVAL, "not a volume: " + name_);
        auto b = sysfs::byName(*env_, name_);
        if (!b) return Status::failure(ENODEV, name_ + " is gone");
        // The udev database's type comes first. When it has none, the mount table supplies it, and
        // the volume's last mount wins.
        std::string type = udev_db::fsIdentity(*env_, b->major, b->minor).type;
        if (type.empty()) {
            for (const auto& m : mountsOn(*env_, {name_})) type = m.fsType;
        }
        // Each tool is told the label so that one beginning with '-' is no
        // option: exfatlabel takes its device as the first argument whatever
        // it is, "--" included, so exFAT goes through tune.exfat's -L;
        // ntfslabel knows no "--" and reads any word with a '-' first as
        // options, so such a label cannot reach it.
        const std::string node = env_->node(name_).string();
        std::vector<std::string> argv;
        if (type == "exfat") {
            argv = {"tune.exfat", "-L", label, "--", node};
        } else if (type == "vfat" || type == "msdos") {
            argv = {"fatlabel", "--", node, label};
        } else if (type == "ntfs" || type == "ntfs3") {
            if (!label.empty() && label[0] == '-')
                return Status::failure(EINVAL, "ntfslabel cannot take a label beginning with '-'");
            argv = {"ntfslabel", node, label};
        } else {
            return Status::failure(ENOTSUP, "no label tool for file system '" + type + "'");
        }
        // exfatprogs and ntfslabel refuse a mounted file system (fatlabel
        // would write under it): it is taken down for the label and mounted
        // again as it was.
        std::vector<mountinfo::Mount> down;
        if (Status s = mount_control::unmountAll(*env_, mountsOn(*env_, {name_}), down); !s)
            return s;
        // The tool runs while the volume is unmounted, and restore is tried whatever the tool did.
        // A tool failure outranks a restore failure, and a negative exit code is reported as
        // ENOENT.
        auto r = env_->run(argv);
        Status back = mount_control::restore(*env_, down);
        if (r.exitCode != 0)
            return Status::failure(r.exitCode < 0 ? ENOENT : EIO, argv[0] + " failed: " + r.output);
        return back;
    }

  private:
    // SCSI and NVMe commands go to the disk; a volume opens its disk for them.
    int commandFd() {
        if (kind_ == DeviceKind::Disk) return fd_;
        if (diskFd_ >= 0) return diskFd_;
        if (disk_.empty()) return -ENODEV;
        // Opened without O_EXCL and with the device's access, then kept for later commands. A
        // failed open leaves -1, so the next command tries again.
        diskFd_ = openNode(env_->node(disk_), access_, false);
        return diskFd_ >= 0 ? diskFd_ : -errno;
    }

    // For a disk, its own name and every partition's, so a claim on a disk takes down mounts on
    // any of its partitions.
    std::set<std::string> coveredNames() const {
        std::set<std::string> names{name_};
        if (kind_ == DeviceKind::Disk) {
            for (const auto& p : sysfs::partitionsOf(*env_, name_)) names.insert(p.name);
        }
        return names;
    }

    Status checkAligned(uint64_t offset, size_t length, const void* buffer) {
        if (length > 0 && !buffer) return Status::failure(EINVAL, "no buffer");
        // The sector size is asked once and kept, and 512 is assumed if the query fails. With
        // 4096-byte sectors, an offset of 512 or a length of 1000 is EINVAL.
        if (sectorSize_ == 0) {
            auto s = logicalSectorSize();
            sectorSize_ = s ? s.value : 512;
        }
        if (offset % sectorSize_ || length % sectorSize_)
            return Status::failure(
                EINVAL, "transfer not aligned to " + std::to_string(sectorSize_) + "-byte sectors");
        return Status::success();
    }

    Env env_;
    DeviceKind kind_;
    std::string name_;  // kernel name of what is open
    std::string disk_;  // kernel name of its disk; empty when it has none
    Access access_;
    int fd_;
    // The disk's node, opened by commandFd for a volume's commands; -1 until then.
    int diskFd_ = -1;
    // The O_EXCL descriptor from lockExclusive; -1 while no claim is held.
    int exclusiveFd_ = -1;
    // 0 until checkAligned first asks.
    uint32_t sectorSize_ = 0;
    std::vector<mountinfo::Mount> unmounted_;  // newest first
};

class LinuxStorage final : public StorageBackend {
  public:
    // The environment is held by shared pointer, so devices opened here keep it alive after the
    // backend is gone.
    explicit LinuxStorage(LinuxEnv env) : env_(std::make_shared<const LinuxEnv>(std::move(env))) {}

    Result<std::unique_ptr<StorageDevice>> openDisk(int driveNumber, Access access) override {
        using R = Result<std::unique_ptr<StorageDevice>>;
        auto name = drive_numbers::toKernelName(driveNumber);
        auto b = name ? sysfs::byName(*env_, *name) : std::nullopt;
        // A name that is a partition is refused as a physical drive.
        if (!b || b->partition)
            return R::failure(ENOENT, "no physical drive " + std::to_string(driveNumber));
        return open(DeviceKind::Disk, b->name, b->name, access);
    }

    Result<std::unique_ptr<StorageDevice>> openVolume(const fs::path& mountPoint,
                                                      Access access) override {
        using R = Result<std::unique_ptr<StorageDevice>>;
        const std::string wanted = mountinfo::normalPoint(mountPoint.string());
        std::optional<sysfs::Block> block;
        for (const auto& m : mountinfo::read(env_->mountInfo)) {
            if (mountinfo::normalPoint(m.mountPoint) != wanted) continue;
            // A later mount at the same point hides the earlier one.
            block = sysfs::byMountSource(*env_, m.major, m.minor, m.source);
        }
        if (!block) return R::failure(ENOENT, "no volume mounted at " + mountPoint.string());
        std::string disk = block->disk;
        // A whole-disk file system on a numbered drive or on a CD unit ("sr") keeps its disk, so
        // commands still reach it.
        if (!block->partition && !drive_numbers::fromKernelName(disk) && disk.rfind("sr", 0) != 0)
            disk.clear();  // a mapped or RAID device: no single disk behind it
        return open(DeviceKind::Volume, block->name, disk, access);
    }

  private:
    Result<std::unique_ptr<StorageDevice>> open(DeviceKind kind, const std::string& name,
                                                const std::string& disk, Access access) {
        using R = Result<std::unique_ptr<StorageDevice>>;
        // On success the descriptor passes to the LinuxDevice; on failure nothing is left open.
        int fd = openNode(env_->node(name), access, false);
        if (fd < 0) return R::failure(errnoStatus(errno, "open " + env_->node(name).string()));
        return R::of(std::make_unique<LinuxDevice>(env_, kind, name, disk, access, fd));
    }

    std::shared_ptr<const LinuxEnv> env_;
};

}  // namespace

// The backend and every device it opens share this one environment.
std::unique_ptr<StorageBackend> makeLinuxStorage(linux_env::LinuxEnv env) {
    return std::make_unique<LinuxStorage>(std::move(env));
}

}  // namespace platform
