/*
 * Implements the enumeration backend on Linux using sysfs, the mount table and the linux_scan
 * scans. Each query rescans the disks from scratch, so nothing is cached between calls. Eject
 * unmounts every volume on a USB device's disks, syncs, deletes the disks' SCSI devices and
 * removes the USB device. If neither of the last two steps takes effect, it remounts what it
 * unmounted.
 */
#include "enumeration_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "linux_scan.h"
#include "sysfs_block.h"
#include "volumes/mount_control.h"
#include "volumes/mountinfo.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

using linux_env::LinuxEnv;

bool validUsbId(const std::string& id) {
    // An id is made only of digits, '-' and '.', such as "1-2.3". Rejecting a leading dot and ".."
    // keeps the joined path a single entry below bus/usb/devices.
    if (id.empty() || id.size() > 64 || id.front() == '.') return false;
    for (char c : id) {
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.')) return false;
    }
    return id.find("..") == std::string::npos;
}

// sysfs attributes are written in place, never through a temporary file.
int writeAttr(const fs::path& file, const char* value) {
    // Returns 0 on success or an errno value. A short write counts as a failure.
    int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const size_t n = std::strlen(value);
    int rc = ::write(fd, value, n) == ssize_t(n) ? 0 : errno;
    if (::close(fd) != 0 && rc == 0) rc = errno;
    return rc;
}

class LinuxEnumeration final : public EnumerationBackend {
  public:
    explicit LinuxEnumeration(LinuxEnv env) : env_(std::move(env)) {}

    Result<UsbTopology> usbTopology() override {
        return Result<UsbTopology>::of(linux_scan::usb(env_, scanDisks()));
    }

    Result<std::vector<DiskInfo>> disks() override {
        return Result<std::vector<DiskInfo>>::of(scanDisks());
    }

    Result<std::vector<int>> systemDriveNumbers() override {
        std::vector<int> out;
        for (const auto& d : scanDisks()) {
            // CD-ROM units and disks without a number carry -1 and are left out.
            if (d.holdsSystem && d.driveNumber >= 0) out.push_back(d.driveNumber);
        }
        return Result<std::vector<int>>::of(out);
    }

    Status ejectUsbDevice(const std::string& id) override {
        if (!validUsbId(id)) return Status::failure(EINVAL, "not a USB device id: " + id);
        const fs::path device = env_.sysRoot / "bus" / "usb" / "devices" / id;
        if (!fs::exists(device / "idVendor")) return Status::failure(ENOENT, "no USB device " + id);

        std::set<std::string> blocks;
        std::vector<std::string> disks;
        for (const auto& d : scanDisks()) {
            // Only disks whose nearest USB device is exactly this id are taken. Their partitions
            // are added so that mounts on partitions count too.
            if (d.usbDevice != id) continue;
            disks.push_back(d.sysName);
            blocks.insert(d.sysName);
            for (const auto& p : sysfs::partitionsOf(env_, d.sysName)) blocks.insert(p.name);
        }

        // A volume in use vetoes the eject, as it would on the system it was made for.
        std::vector<mountinfo::Mount> ours;
        for (auto& m : mountinfo::read(env_.mountInfo)) {
            // A mount is matched by device number, or by its source path when the number is
            // anonymous.
            auto b = sysfs::byMountSource(env_, m.major, m.minor, m.source);
            if (b && blocks.count(b->name)) ours.push_back(std::move(m));
        }
        std::vector<mountinfo::Mount> unmounted;
        // unmountAll records what it unmounted, so restore can remount those volumes if the eject
        // fails later.
        if (Status s = mount_control::unmountAll(env_, ours, unmounted); !s)
            return Status::failure(EBUSY, "eject vetoed: " + s.message);
        ::sync();

        // Deleting the SCSI devices first lets the disks flush their caches.
        bool gone = false;
        for (const auto& disk : disks) {
            fs::path del = env_.sysRoot / "class" / "block" / disk / "device" / "delete";
            // gone becomes true if deleting any one disk's SCSI device succeeded.
            if (fs::exists(del) && writeAttr(del, "1") == 0) gone = true;
        }
        // ENOENT stays as the error when the device has no remove attribute.
        int removeError = ENOENT;
        if (fs::exists(device / "remove")) removeError = writeAttr(device / "remove", "1");
        // The eject counts as done if either the SCSI delete or the USB remove took effect.
        if (removeError == 0 || gone) return Status::success();
        // Otherwise the volumes unmounted above are mounted again before the error is returned.
        mount_control::restore(env_, unmounted);
        return Status::failure(
            removeError, "cannot detach USB device " + id + ": " + std::strerror(removeError));
    }

    PcieLink pcieLink(const std::string& sysName) override {
        return linux_scan::pcieLink(env_, sysName);
    }

  private:
    std::vector<DiskInfo> scanDisks() {
        auto mounts = mountinfo::read(env_.mountInfo);
        return linux_scan::disks(env_, linux_scan::mountsByDevice(env_, mounts),
                                 linux_scan::systemDevices(env_, mounts));
    }

    LinuxEnv env_;
};

}  // namespace

std::unique_ptr<EnumerationBackend> makeLinuxEnumeration(linux_env::LinuxEnv env) {
    return std::make_unique<LinuxEnumeration>(std::move(env));
}

}  // namespace platform
