// A file system of a test's own: an image file made by the system's mkfs, on
// a loop device, mounted with the kernel's driver (ext4) or through FUSE
// (exFAT, as users' drives are); all of it undone at the end. Mounting needs
// root, as the suite's tests run.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"

namespace ziptest {

class MountedImage {
  public:
    // type: "ext4" or "exfat"; options go to mkfs before the image.
    MountedImage(const std::filesystem::path& folder, const std::string& type, uint64_t bytes,
                 const std::vector<std::string>& options = {})
        : image_(folder / (type + ".img")), mountPoint_(folder / type) {
        std::filesystem::create_directories(mountPoint_);
        std::filesystem::resize_file(createdEmpty(image_), bytes);
        std::vector<std::string> mkfs = {type == "ext4" ? "mkfs.ext4" : "mkfs.exfat"};
        if (type == "ext4") mkfs.insert(mkfs.end(), {"-q", "-F"});
        mkfs.insert(mkfs.end(), options.begin(), options.end());
        mkfs.push_back(image_.string());
        if (!step(mkfs)) return;
        const auto loop = run({"losetup", "--find", "--show", image_.string()});
        if (loop.exitCode != 0) {
            error_ = "losetup: " + loop.output;
            return;
        }
        device_ = loop.output.substr(0, loop.output.find('\n'));
        mounted_ = type == "ext4" ? step({"mount", "-t", "ext4", device_, mountPoint_.string()})
                                  : step({"mount.exfat-fuse", device_, mountPoint_.string()});
    }
    ~MountedImage() {
        if (mounted_) run({"umount", mountPoint_.string()});
        if (!device_.empty()) run({"losetup", "--detach", device_});
    }
    MountedImage(const MountedImage&) = delete;
    MountedImage& operator=(const MountedImage&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    const std::filesystem::path& path() const { return mountPoint_; }

  private:
    static const std::filesystem::path& createdEmpty(const std::filesystem::path& file) {
        std::ofstream(file, std::ios::binary | std::ios::trunc);
        return file;
    }
    static platform::process::Captured run(const std::vector<std::string>& argv) {
        return platform::process::capture(argv, std::chrono::seconds(60));
    }
    bool step(const std::vector<std::string>& argv) {
        const auto done = run(argv);
        if (done.exitCode == 0) return true;
        error_ = argv[0] + ": " + done.output;
        return false;
    }

    std::filesystem::path image_;
    std::filesystem::path mountPoint_;
    std::string device_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace ziptest
