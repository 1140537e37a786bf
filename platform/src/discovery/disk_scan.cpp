// Disks, CD-ROM units and their volumes from sysfs.
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>

#include "drive_numbers.h"
#include "linux_scan.h"
#include "sysfs_block.h"
#include "udev_db.h"

namespace fs = std::filesystem;

namespace platform::linux_scan {
namespace {

// A missing attribute, or one that is all whitespace, gives an empty string; for example, "  ATA
// \n" gives "ATA".
std::string trimmed(const std::optional<std::string>& s) {
    if (!s) return {};
    size_t b = s->find_first_not_of(" \t\n");
    if (b == std::string::npos) return {};
    size_t e = s->find_last_not_of(" \t\n");
    return s->substr(b, e - b + 1);
}

// The USB device (not an interface) a sysfs device folder sits below.
std::string usbDeviceAbove(const linux_env::LinuxEnv& env, fs::path dir) {
    std::error_code ec;
    const fs::path top = fs::weakly_canonical(env.sysRoot / "devices", ec);
    // Climbs parent folders until it reaches the sysfs devices root or the filesystem root. Names
    // with ':' are USB interfaces, such as "1-2:1.0", and are skipped. The first folder holding
    // idVendor, such as "1-2", is returned.
    while (dir.has_relative_path() && dir != top && dir != dir.parent_path()) {
        const std::string name = dir.filename().string();
        if (name.find(':') == std::string::npos && fs::exists(dir / "idVendor")) return name;
        dir = dir.parent_path();
    }
    return {};
}

int lunOf(const fs::path& blockDir) {
    std::error_code ec;
    fs::path dev = fs::canonical(blockDir / "device", ec);
    unsigned h, c, t, l;
    char tail;
    // The device link resolves to a SCSI address folder H:C:T:L, so "2:0:0:3" gives LUN 3. Exactly
    // four numbers must match, so any trailing character is rejected. Disks without such a folder,
    // such as NVMe, get -1.
    if (ec || std::sscanf(dev.filename().c_str(), "%u:%u:%u:%u%c", &h, &c, &t, &l, &tail) != 4)
        return -1;
    return static_cast<int>(l);
}

DiskBus busOf(const std::string& name, const fs::path& dir, bool usb) {
    // USB is checked first, so a USB stick named sdX is reported as USB. Names that match no rule
    // and have no "/ata" in their path default to SCSI.
    if (usb) return DiskBus::Usb;
    if (name.rfind("nvme", 0) == 0) return DiskBus::Nvme;
    if (name.rfind("vd", 0) == 0) return DiskBus::Virtio;
    if (name.rfind("mmcblk", 0) == 0) return DiskBus::Mmc;
    if (name.rfind("xvd", 0) == 0) return DiskBus::Other;
    if (dir.string().find("/ata") != std::string::npos) return DiskBus::Ata;
    return DiskBus::Scsi;
}

VolumeInfo volumeOf(const linux_env::LinuxEnv& env, const sysfs::Block& b, const DiskInfo& disk,
                    const MountsByDevice& mounts, const std::set<std::string>& system) {
    VolumeInfo v;
    v.device = env.node(b.name).string();
    // CD-ROM takes precedence over removable.
    v.medium = disk.cdrom       ? VolumeMedium::CdRom
               : disk.removable ? VolumeMedium::Removable
                                : VolumeMedium::Fixed;
    v.driveNumber = disk.driveNumber;
    v.bytesPerSector = disk.logicalSectorSize;
    auto id = udev_db::fsIdentity(env, b.major, b.minor);
    v.fsType = id.type;
    v.label = id.label;
    v.holdsSystem = system.count(b.name) > 0;
    // sysfs counts size in 512-byte units whatever the logical sector size, so 2048 gives 1 MiB. A
    // mounted volume's statvfs figures replace this value.
    v.sizeBytes = sysfs::number(b.dir / "size").value_or(0) * 512;
    if (auto it = mounts.find(b.name); it != mounts.end() && !it->second.empty()) {
        // The first mount in file order is the one reported.
        const auto& m = it->second.front();
        v.mountPoint = m.mountPoint;
        // The udev database's file system type is preferred; the mount's type is used only when
        // that is empty.
        if (v.fsType.empty()) v.fsType = m.fsType;
        struct statvfs st {};
        if (::statvfs(m.mountPoint.c_str(), &st) == 0) {
            v.sizeBytes = uint64_t(st.f_blocks) * st.f_frsize;
            v.freeBytes = uint64_t(st.f_bavail) * st.f_frsize;
        }
    }
    return v;
}

}  // namespace

std::vector<DiskInfo> disks(const linux_env::LinuxEnv& env, const MountsByDevice& mounts,
                            const std::set<std::string>& system) {
    std::vector<DiskInfo> out;
    std::error_code ec;
    // The error code form means a missing block folder yields an empty list rather than an
    // exception.
    for (const auto& entry : fs::directory_iterator(env.sysRoot / "block", ec)) {
        const std::string name = entry.path().filename().string();
        auto number = drive_numbers::fromKernelName(name);
        const bool sr = name.rfind("sr", 0) == 0;
        // sr devices have no drive number but are kept as CD-ROM units.
        if (!number && !sr) continue;
        auto b = sysfs::byName(env, name);
        // Partitions are skipped here; they appear as volumes of their disk.
        if (!b || b->partition) continue;

        DiskInfo d;
        d.driveNumber = number ? *number : -1;
        d.device = env.node(name).string();
        d.sysName = name;
        d.sizeBytes = sysfs::number(b->dir / "size").value_or(0) * 512;
        d.logicalSectorSize = static_cast<uint32_t>(
            sysfs::number(b->dir / "queue" / "logical_block_size").value_or(512));
        // A logical block size of zero read from sysfs falls back to 512.
        if (d.logicalSectorSize == 0) d.logicalSectorSize = 512;
        d.removable = sysfs::number(b->dir / "removable").value_or(0) == 1;
        // SCSI peripheral type 5 is a CD/DVD device, so such disks count as CD-ROM units even when
        // they are not named sr.
        d.cdrom = sr || sysfs::number(b->dir / "device" / "type").value_or(0) == 5;
        // CD-ROM units never carry a drive number, even ones named sd.
        if (d.cdrom) d.driveNumber = -1;
        d.vendor = trimmed(sysfs::attr(b->dir / "device" / "vendor"));
        d.model = trimmed(sysfs::attr(b->dir / "device" / "model"));
        d.lun = lunOf(b->dir);
        d.usbDevice = usbDeviceAbove(env, b->dir);
        d.bus = busOf(name, b->dir, !d.usbDevice.empty());
        d.holdsSystem = system.count(name) > 0;

        auto parts = sysfs::partitionsOf(env, name);
        if (!parts.empty()) {
            for (const auto& p : parts) d.volumes.push_back(volumeOf(env, p, d, mounts, system));
        } else {
            VolumeInfo whole = volumeOf(env, *b, d, mounts, system);
            // A disk with no partitions gets a whole-disk volume only if it is mounted or holds a
            // known file system.
            if (!whole.mountPoint.empty() || !whole.fsType.empty()) d.volumes.push_back(whole);
        }
        out.push_back(std::move(d));
    }
    // The list is sorted with non-CD units first, then by drive number, then by name. For example,
    // sda (0) comes before nvme0n1 (3000), and sr0 comes last.
    std::sort(out.begin(), out.end(), [](const DiskInfo& a, const DiskInfo& b) {
        if (a.cdrom != b.cdrom) return !a.cdrom;
        if (a.driveNumber != b.driveNumber) return a.driveNumber < b.driveNumber;
        return a.sysName < b.sysName;
    });
    return out;
}

}  // namespace platform::linux_scan
