// Files read and written past the system's file cache, for tests of the
// medium itself (surface scan, speed test): every transfer reaches the device.
// Buffers come aligned from AlignedBuffer; lengths are whole sectors of the
// file system's device, except the last read of a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "bytes/export.h"
#include "platform/file_tree.h"
#include "platform/medium.h"
#include "platform/status.h"

namespace platform {

struct FileSystemSpace {
    uint64_t totalBytes = 0;
    uint64_t availableBytes = 0;     // to the caller
    uint32_t sectorSize = 4096;      // of the device under it; 4096 when it cannot be told
    uint64_t allocationUnit = 4096;  // the least room a file's data takes
    // Files and folders it still takes; unset where it tells no limit.
    std::optional<uint64_t> availableFiles;
};

// Space, sector size, allocation unit and room for files of the file system
// that holds path; on a simulated volume its own size and free space.
OUR_PLATFORM_API Result<FileSystemSpace> fileSystemSpace(const std::filesystem::path& path);
// The same of the file system that holds the open folder, whatever its path
// names by now.
OUR_PLATFORM_API Result<FileSystemSpace> fileSystemSpace(const Folder& folder);

// Memory aligned for unbuffered transfers; empty (data() null) when it cannot be had.
// One of a huge page (2 MiB) or more starts on a huge-page boundary and is backed
// by huge pages where the system has them: far cheaper transfers.
class OUR_PLATFORM_API AlignedBuffer {
  public:
    static constexpr size_t kAlignment = 4096;

    explicit AlignedBuffer(size_t size);
    ~AlignedBuffer();
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;

    uint8_t* data() const { return data_; }
    size_t size() const { return data_ ? size_ : 0; }

  private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

class OUR_PLATFORM_API UnbufferedFile {
  public:
    ~UnbufferedFile();
    UnbufferedFile(const UnbufferedFile&) = delete;
    UnbufferedFile& operator=(const UnbufferedFile&) = delete;

    // By a name in an open folder, never where a link of that name points: a
    // new file, readable as well (EEXIST when anything holds the name, a link
    // too, so a file of someone else's is never overwritten); or the regular
    // file of that name, as Folder::openFileChild opens it (ELOOP for a link,
    // EISDIR for a folder, EINVAL for anything else that is no regular file,
    // opened without waiting on it).
    static Result<std::unique_ptr<UnbufferedFile>> createNewIn(const Folder& folder,
                                                               const std::string& name,
                                                               mode_t mode = 0644);
    static Result<std::unique_ptr<UnbufferedFile>> openReadIn(const Folder& folder,
                                                              const std::string& name);

    struct Transfer {
        size_t bytes = 0;  // what was moved, also when an error stopped the transfer
        int error = 0;     // errno value; ENOSPC when the file system is full, EIO when a
                           // write takes nothing
    };
    // Writes all of length at the end of the file.
    Transfer write(const void* data, size_t length);
    // Reads up to length from the current position; 0 bytes and no error at the end.
    Transfer read(void* data, size_t length);
    // The same at a given offset, leaving the position alone; several threads
    // may use them on one file at once. readAt reads all of length unless the
    // file ends first.
    Transfer writeAt(uint64_t offset, const void* data, size_t length);
    Transfer readAt(uint64_t offset, void* data, size_t length);
    // Gives a new file its final length at once, with the space held for it, so
    // that writes may land in any order: none of them then extends the file,
    // which file systems run one at a time. False where that cannot be done.
    bool reserve(uint64_t length);
    Status truncate(uint64_t length);
    Result<uint64_t> size() const;
    Result<FileIdentity> identity() const;
    // Puts what was written on the device, the file left open (close does it too).
    Status sync();
    // The open file's descriptor, to hand this very file to a program
    // (process::StartOptions::passDescriptor); -1 once closed.
    int fd() const { return fd_; }
    // Ends the file; written data is on the device when it succeeds.
    Status close();

  private:
    UnbufferedFile(int fd, bool direct, bool writing, std::shared_ptr<const Medium> medium)
        : fd_(fd), direct_(direct), writing_(writing), medium_(std::move(medium)) {}
    int fd_;
    // False where the file system refuses direct transfers: the file then goes
    // through the cache, written data is flushed at close and cached pages are
    // dropped before reading.
    bool direct_;
    bool writing_;
    std::shared_ptr<const Medium> medium_;  // transfers fail with kMediumGone once it is pulled
};

}  // namespace platform
