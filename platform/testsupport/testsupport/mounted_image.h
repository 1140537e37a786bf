// Test helper: a small file system made on an image file and mounted as a
// desktop mounts a drive: exFAT through exfat-fuse and NTFS through ntfs-3g on
// a loop device, ext4 and ext2 (1 KiB blocks, so files of at most 16 GiB) on
// a loop device, FAT32 through fusefat on the image (this machine's kernel
// has no FAT driver). Unmounted and detached at scope
// end, also when the test fails; a mount that stays busy is taken off lazily.
// The mounts are made in a mount namespace of the test process's own, so no
// other process sees them (nor holds them busy), and they end with the
// process should it die.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"

enum class ImageFileSystem { ExFat, Ntfs, Fat32, Ext4, Ext2 };

inline const char* imageFileSystemName(ImageFileSystem kind) {
    switch (kind) {
        case ImageFileSystem::ExFat:
            return "exFAT";
        case ImageFileSystem::Ntfs:
            return "NTFS";
        case ImageFileSystem::Fat32:
            return "FAT32";
        case ImageFileSystem::Ext4:
            return "ext4";
        case ImageFileSystem::Ext2:
            return "ext2";
    }
    return "?";
}

class MountedImage {
  public:
    // Makes and mounts the file system in folder (image and mount point there);
    // mkfsOptions go to mkfs before the image.
    MountedImage(ImageFileSystem kind, const std::filesystem::path& folder, int megabytes = 64,
                 const std::vector<std::string>& mkfsOptions = {})
        : kind_(kind), image_(folder / "volume.img"), mountPoint_(folder / "mounted") {
        namespace fs = std::filesystem;
        if (geteuid() != 0) {
            whyNot_ = "mounting needs root";
            notHere_ = true;
            return;
        }
        if (kind != ImageFileSystem::Ext4 && kind != ImageFileSystem::Ext2 &&
            !fs::exists("/dev/fuse")) {
            whyNot_ = "no /dev/fuse";
            notHere_ = true;
            return;
        }
        ownMounts();
        fs::create_directories(mountPoint_);
        { std::ofstream(image_, std::ios::binary).close(); }
        fs::resize_file(image_, static_cast<uintmax_t>(megabytes) << 20);
        const std::string image = image_.string();
        const std::string at = mountPoint_.string();
        switch (kind) {
            case ImageFileSystem::ExFat:
                if (!run(mkfs({"mkfs.exfat"}, mkfsOptions, image)) || !attachLoop()) return;
                mounted_ = run({"mount.exfat-fuse", loop_, at});
                break;
            case ImageFileSystem::Ntfs:
                if (!run(mkfs({"mkfs.ntfs", "-q", "-F", "-f"}, mkfsOptions, image)) ||
                    !attachLoop())
                    return;
                mounted_ = run({"ntfs-3g", loop_, at});
                break;
            case ImageFileSystem::Fat32:
                if (!run(mkfs({"mkfs.vfat", "-F", "32"}, mkfsOptions, image))) return;
                mounted_ = run({"fusefat", "-o", "rw+", image, at});
                break;
            case ImageFileSystem::Ext4:
                if (!run(mkfs({"mkfs.ext4", "-q", "-F"}, mkfsOptions, image)) || !attachLoop())
                    return;
                mounted_ = run({"mount", "-t", "ext4", loop_, at});
                break;
            case ImageFileSystem::Ext2:
                if (!run(mkfs({"mkfs.ext2", "-q", "-F", "-b", "1024"}, mkfsOptions, image)) ||
                    !attachLoop())
                    return;
                mounted_ = run({"mount", "-t", "ext2", loop_, at});
                break;
        }
        // The FUSE drivers answer only once their mount is up. A driver that
        // ends with 0 without mounting (fusefat with too few clusters) leaves
        // a plain folder of the host's: writing "to the volume" there would
        // fill the host's disk.
        struct statfs st {};
        if (mounted_ && (::statfs(at.c_str(), &st) != 0 || !isMountPoint(mountPoint_))) {
            mounted_ = false;
            whyNot_ = "the driver ended without mounting " + at;
        }
    }

    ~MountedImage() {
        if (mounted_ && !run({"umount", mountPoint_.string()})) {
            ::umount2(mountPoint_.c_str(), MNT_DETACH);
        }
        if (!loop_.empty()) run({"losetup", "-d", loop_});
    }
    MountedImage(const MountedImage&) = delete;
    MountedImage& operator=(const MountedImage&) = delete;

    bool mounted() const { return mounted_; }
    // Why it is not mounted.
    const std::string& whyNot() const { return whyNot_; }
    // It is not mounted because this machine cannot (no root, no FUSE, no
    // loop device), not because a tool failed.
    bool notHere() const { return notHere_; }
    const std::filesystem::path& root() const { return mountPoint_; }
    ImageFileSystem kind() const { return kind_; }

    // Unmounts and mounts again: what the driver keeps in memory is gone,
    // and what it reads back is what the volume holds.
    bool remount() {
        if (!mounted_) return false;
        sync();
        mounted_ = false;
        if (!run({"umount", mountPoint_.string()})) return false;
        const std::string at = mountPoint_.string();
        switch (kind_) {
            case ImageFileSystem::ExFat:
                mounted_ = run({"mount.exfat-fuse", loop_, at});
                break;
            case ImageFileSystem::Ntfs:
                mounted_ = run({"ntfs-3g", loop_, at});
                break;
            case ImageFileSystem::Fat32:
                mounted_ = run({"fusefat", "-o", "rw+", image_.string(), at});
                break;
            case ImageFileSystem::Ext4:
                mounted_ = run({"mount", "-t", "ext4", loop_, at});
                break;
            case ImageFileSystem::Ext2:
                mounted_ = run({"mount", "-t", "ext2", loop_, at});
                break;
        }
        return mounted_;
    }

    // Cuts the device under a volume on a loop device short at bytes while
    // it stays mounted, as a disk that loses its last sectors: a read of what
    // lay past them fails with EIO.
    bool cutDevice(uint64_t bytes) {
        if (!mounted_ || loop_.empty()) return false;
        std::error_code ec;
        std::filesystem::resize_file(image_, bytes, ec);
        return !ec && run({"losetup", "--set-capacity", loop_});
    }

    // Once per process, from the thread that mounts: later threads and the
    // programs it starts share the namespace.
    static void ownMounts() {
        static const bool own = ::unshare(CLONE_NEWNS) == 0 &&
                                ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        (void)own;  // without one, the mounts are the system's: still unmounted at the end
    }

  private:
    static std::vector<std::string> mkfs(std::vector<std::string> argv,
                                         const std::vector<std::string>& options,
                                         const std::string& image) {
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(image);
        return argv;
    }

    // A mount point lies on another device than its parent folder.
    static bool isMountPoint(const std::filesystem::path& at) {
        struct stat self {
        }, parent{};
        return ::stat(at.c_str(), &self) == 0 && ::stat(at.parent_path().c_str(), &parent) == 0 &&
               self.st_dev != parent.st_dev;
    }

    bool attachLoop() {
        const auto found = platform::process::capture(
            {"losetup", "--find", "--show", image_.string()}, std::chrono::seconds(30), {}, false);
        if (!found.started || found.exitCode != 0) {
            whyNot_ = "no loop device: " + found.output;
            notHere_ = found.started;
            return false;
        }
        loop_ = found.output.substr(0, found.output.find('\n'));
        return true;
    }

    bool run(const std::vector<std::string>& argv) {
        const auto done = platform::process::capture(argv, std::chrono::seconds(60));
        if (done.started && done.exitCode == 0) return true;
        if (whyNot_.empty()) {
            whyNot_ = argv[0] + (done.started ? " failed: " + done.output : " cannot be started");
        }
        return false;
    }

    ImageFileSystem kind_;
    std::filesystem::path image_;
    std::filesystem::path mountPoint_;
    std::string loop_;
    bool mounted_ = false;
    bool notHere_ = false;
    std::string whyNot_;
};
