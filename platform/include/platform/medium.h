// Whether the medium under an open folder or file is still there, and how
// much it holds. A pulled USB disk fails every later operation on the handles
// opened on it (EIO); the kernel does that for real disks. A simulated
// drive's volume is a plain folder, so the file layer (Folder, UnbufferedFile)
// asks its medium before each operation and fails the same way once the drive
// has been pulled; and since the folder lies on the host's disk, the medium
// tells its own size and free space, and a write past them fails with ENOSPC.
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bytes/export.h"

namespace platform {

struct MediumSpace {
    uint64_t totalBytes = 0;
    uint64_t availableBytes = 0;
};

class Medium {
  public:
    virtual ~Medium() = default;
    // False from the pull of the medium on, also after it is plugged in again.
    virtual bool present() const = 0;
    // The medium's own size and free space; nullopt where the file system
    // under the path tells them (every medium but a simulated volume).
    virtual std::optional<MediumSpace> space() const { return std::nullopt; }
    // Whether a file of fileBytes may grow to newBytes on the medium.
    virtual bool roomFor(uint64_t fileBytes, uint64_t newBytes) const {
        (void)fileBytes;
        (void)newBytes;
        return true;
    }
    // The type of the file system on the medium ("exfat", ...) when the
    // medium says it itself; empty: the kernel's word holds.
    virtual std::string fileSystemType() const { return {}; }
    // The errno with which making an entry called name fails on the medium,
    // as its file system's driver would refuse it; 0 when it can be made.
    virtual int refusesName(std::string_view name) const {
        (void)name;
        return 0;
    }
};

// What an operation on a handle of a pulled medium fails with, as on Linux.
inline constexpr int kMediumGone = EIO;

// The medium that holds path, watched from now on; nullptr where the kernel
// watches it itself (every path outside a simulated volume).
OUR_PLATFORM_API std::shared_ptr<const Medium> mediumOf(const std::filesystem::path& path);

// True unless medium is set and has been pulled.
inline bool mediumPresent(const std::shared_ptr<const Medium>& medium) {
    return !medium || medium->present();
}

// True unless medium is set and cannot take the growth.
inline bool mediumHasRoom(const std::shared_ptr<const Medium>& medium, uint64_t fileBytes,
                          uint64_t newBytes) {
    return !medium || newBytes <= fileBytes || medium->roomFor(fileBytes, newBytes);
}

}  // namespace platform
