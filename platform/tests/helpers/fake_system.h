// A small fake of what the Linux backends read: a sysfs tree, /dev nodes as
// regular files, mountinfo, swaps and the udev database, with the calls that
// need root (ioctl, mount, umount, label tools) recorded and scripted.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "process/linux_env.h"

// Builds a miniature sysfs, /dev, mountinfo, swaps and udev tree under root; env() hands the
// backends a LinuxEnv pointed at those files, with the root-only calls routed through the scripts
// below and recorded in the public vectors.
class FakeSystem {
  public:
    // The directories the backends list are made up front, so a listing of an empty fake finds no
    // entries rather than a missing folder; swaps starts with only its header line, as with no
    // swap in use.
    explicit FakeSystem(const std::filesystem::path& root) : root_(root) {
        std::filesystem::create_directories(sys() / "block");
        std::filesystem::create_directories(sys() / "class" / "block");
        std::filesystem::create_directories(sys() / "dev" / "block");
        std::filesystem::create_directories(sys() / "bus" / "usb" / "devices");
        std::filesystem::create_directories(sys() / "bus" / "usb" / "drivers");
        std::filesystem::create_directories(dev());
        std::filesystem::create_directories(root_ / "udev");
        write(root_ / "mountinfo", "");
        write(root_ / "swaps", "Filename\tType\tSize\tUsed\tPriority\n");
    }

    std::filesystem::path sys() const { return root_ / "sys"; }
    std::filesystem::path dev() const { return root_ / "dev"; }
    const std::filesystem::path& root() const { return root_; }

    // Parent folders are made first, so an attribute at any depth can be written in one call; the
    // file is truncated, so a second write replaces the first.
    static void write(const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    }

    // A missing file reads as an empty string, since the stream fails and the iterator range is
    // empty.
    static std::string read(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // A disk whose SCSI (or other) device folder is devices/<devicePath>; its
    // node is a regular file of sizeBytes.
    std::filesystem::path addDisk(const std::string& name, const std::string& devicePath,
                                  unsigned major, unsigned minor, uint64_t sizeBytes,
                                  bool removable = false, unsigned sectorSize = 512) {
        auto device = sys() / "devices" / devicePath;
        auto dir = device / "block" / name;
        write(dir / "dev", std::to_string(major) + ":" + std::to_string(minor) + "\n");
        // The size file counts 512-byte sectors whatever sectorSize is: 1 MiB gives 2048, and any
        // remainder below 512 bytes is dropped.
        write(dir / "size", std::to_string(sizeBytes / 512) + "\n");
        write(dir / "removable", removable ? "1\n" : "0\n");
        write(dir / "queue" / "logical_block_size", std::to_string(sectorSize) + "\n");
        // The device link leads from the block folder back to the device folder, as sysfs does for
        // whole disks.
        std::filesystem::create_directory_symlink(device, dir / "device");
        link(dir, name, major, minor);
        // Only whole disks and mapped devices get an entry in sys/block; partitions are reached
        // through class/block, dev/block and their disk's folder.
        std::filesystem::create_directory_symlink(dir, sys() / "block" / name);
        makeNode(name, sizeBytes);
        return dir;
    }

    std::filesystem::path addPartition(const std::filesystem::path& diskDir,
                                       const std::string& name, int number, unsigned major,
                                       unsigned minor, uint64_t sizeBytes) {
        // The partition's folder sits inside its disk's folder, so the disk folder lists it beside
        // its own attributes.
        auto dir = diskDir / name;
        write(dir / "dev", std::to_string(major) + ":" + std::to_string(minor) + "\n");
        write(dir / "size", std::to_string(sizeBytes / 512) + "\n");
        // The partition file, with its number, is what sets a partition folder apart from a
        // disk's.
        write(dir / "partition", std::to_string(number) + "\n");
        link(dir, name, major, minor);
        makeNode(name, sizeBytes);
        return dir;
    }

    // A block device built on others (device mapper): its slaves link to them.
    std::filesystem::path addMapped(const std::string& name, unsigned major, unsigned minor,
                                    const std::vector<std::filesystem::path>& slaves) {
        // Mapped devices live under devices/virtual/block, with a size of 0 and an empty node.
        auto dir = sys() / "devices" / "virtual" / "block" / name;
        write(dir / "dev", std::to_string(major) + ":" + std::to_string(minor) + "\n");
        write(dir / "size", "0\n");
        for (const auto& s : slaves) {
            // The slaves folder appears only when there is at least one slave.
            std::filesystem::create_directories(dir / "slaves");
            // Each slave link is named by the last component of the slave's folder, for example
            // sda1.
            std::filesystem::create_directory_symlink(s, dir / "slaves" / s.filename());
        }
        link(dir, name, major, minor);
        std::filesystem::create_directory_symlink(dir, sys() / "block" / name);
        makeNode(name, 0);
        return dir;
    }

    // A USB device (or root hub, id "usbN") below devices/<parentPath>.
    std::filesystem::path addUsb(const std::filesystem::path& parent, const std::string& id,
                                 const std::map<std::string, std::string>& attrs) {
        auto dir = parent / id;
        // Each attribute is written as its value plus a newline, the way sysfs reads back.
        for (const auto& [k, v] : attrs) write(dir / k, v + "\n");
        std::filesystem::create_directory_symlink(dir, sys() / "bus" / "usb" / "devices" / id);
        return dir;
    }

    // An interface of a USB device, bound to driver.
    std::filesystem::path addInterface(const std::filesystem::path& device, const std::string& name,
                                       const std::string& driver) {
        auto dir = device / name;
        std::filesystem::create_directories(dir);
        // The driver folder is shared by every interface bound to the same driver;
        // create_directories does not fail when it already exists.
        auto drv = sys() / "bus" / "usb" / "drivers" / driver;
        std::filesystem::create_directories(drv);
        std::filesystem::create_directory_symlink(drv, dir / "driver");
        std::filesystem::create_directory_symlink(dir, sys() / "bus" / "usb" / "devices" / name);
        return dir;
    }

    void setMountInfo(const std::string& text) { write(root_ / "mountinfo", text); }
    void addSwap(const std::string& name) {
        // Appends one line in the swaps table format; the type is always partition.
        std::ofstream(root_ / "swaps", std::ios::app) << name << "\tpartition\t1000\t0\t-2\n";
    }
    void setUdev(unsigned major, unsigned minor, const std::string& lines) {
        // The udev data file is named b<major>:<minor>, for example b8:1 for major 8, minor 1.
        write(root_ / "udev" / ("b" + std::to_string(major) + ":" + std::to_string(minor)), lines);
    }

    // Recorded calls.
    struct Ioctl {
        std::string node;
        unsigned long request;
    };
    std::vector<Ioctl> ioctls;
    std::vector<std::string> unmounts;
    std::vector<platform::linux_env::MountRequest> mounts;
    std::vector<std::vector<std::string>> runs;

    // Scripts: return 0 or an errno value; the ioctl one fills arg.
    std::function<int(const std::string& node, unsigned long request, void* arg)> onIoctl =
        [](const std::string&, unsigned long, void*) { return ENOTTY; };
    std::function<int(const std::string& target)> onUnmount = [](const std::string&) { return 0; };
    std::function<int(const platform::linux_env::MountRequest&)> onMount =
        [](const platform::linux_env::MountRequest&) { return 0; };
    // Every run returns this same result, whatever argv it was given.
    platform::linux_env::RunResult runResult{0, ""};

    // The hooks capture this, so the FakeSystem must outlive the LinuxEnv it returns.
    platform::linux_env::LinuxEnv env() {
        platform::linux_env::LinuxEnv e;
        e.sysRoot = sys();
        e.devRoot = dev();
        e.mountInfo = root_ / "mountinfo";
        e.swaps = root_ / "swaps";
        e.udevData = root_ / "udev";
        e.ioctl = [this](int fd, unsigned long request, void* arg) {
            // The node is found from the descriptor through /proc, so scripts and records see a
            // name such as sda rather than a number.
            std::string node = nodeOf(fd);
            // Ioctls are recorded whether or not the script fails them.
            ioctls.push_back({node, request});
            int err = onIoctl(node, request, arg);
            // A nonzero script result becomes the system-call convention of -1 with errno set.
            if (err != 0) {
                errno = err;
                return -1;
            }
            return 0;
        };
        e.unmount = [this](const std::string& target) {
            int err = onUnmount(target);
            // Only unmounts and mounts the script lets succeed are recorded.
            if (err == 0) unmounts.push_back(target);
            return err;
        };
        e.mount = [this](const platform::linux_env::MountRequest& r) {
            int err = onMount(r);
            if (err == 0) mounts.push_back(r);
            return err;
        };
        e.run = [this](const std::vector<std::string>& argv) {
            runs.push_back(argv);
            return runResult;
        };
        return e;
    }

    // Returns the last path component of what fd refers to, for example sda1 for a descriptor
    // opened on dev/sda1, or an empty string when the link cannot be read.
    static std::string nodeOf(int fd) {
        std::error_code ec;
        auto p = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
        return ec ? std::string() : p.filename().string();
    }

  private:
    void link(const std::filesystem::path& dir, const std::string& name, unsigned major,
              unsigned minor) {
        // Two indexes reach the same folder: class/block by name, dev/block by major:minor.
        std::filesystem::create_directory_symlink(dir, sys() / "class" / "block" / name);
        std::filesystem::create_directory_symlink(
            dir, sys() / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor)));
    }

    void makeNode(const std::string& name, uint64_t sizeBytes) {
        int fd = ::open((dev() / name).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            // The node is sized with ftruncate, so it reports sizeBytes without any data being
            // written.
            if (::ftruncate(fd, off_t(sizeBytes)) != 0) {
            }
            ::close(fd);
        }
    }

    std::filesystem::path root_;
};
