// The cross-process pair that programs share per drive: a named lock and a
// small named shared block. Both are files, per user, mode 0600, in a folder
// that only the user can write or make: the user's runtime folder (root's
// under /run; another user's below the home folder when it has none), or
// inside the simulated-drive root when one is in use, so that drive numbers
// of different simulated scenes never meet and a scene's objects go with the
// scene. As the system's named objects do, an object goes when its last user
// closes it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "bytes/export.h"
#include "platform/status.h"

namespace platform {

// A lock that a process holds until it unlocks or ends (a holder that dies
// releases it). Threads of one process that share the object also exclude
// each other. Names may hold letters, digits, '_', '-' and '.'.
class OUR_PLATFORM_API NamedLock {
  public:
    static std::unique_ptr<NamedLock> open(std::string_view name);
    // The same, saying why when there is none: an errno value, with the
    // folder or file and what failed in the message.
    static std::unique_ptr<NamedLock> open(std::string_view name, Status& why);
    ~NamedLock();
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    // True when the lock was obtained within timeout.
    bool lock(std::chrono::milliseconds timeout);
    // The same, saying why not: EWOULDBLOCK when another holder kept it for
    // the whole timeout, else the errno of the failure, the file in the message.
    Status take(std::chrono::milliseconds timeout);
    void unlock();

  private:
    NamedLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_;  // replaced under threads_ when the file was removed and made anew
    std::filesystem::path path_;
    std::timed_mutex threads_;
};

// Holds a NamedLock for a scope when it could be obtained.
class NamedLockGuard {
  public:
    NamedLockGuard(NamedLock& lock, std::chrono::milliseconds timeout)
        : lock_(lock), owned_(lock.lock(timeout)) {}
    ~NamedLockGuard() {
        if (owned_) lock_.unlock();
    }
    NamedLockGuard(const NamedLockGuard&) = delete;
    NamedLockGuard& operator=(const NamedLockGuard&) = delete;
    bool owned() const { return owned_; }

  private:
    NamedLock& lock_;
    bool owned_;
};

// A block of bytes shared by every process that opens the same name; zero
// when first created.
class OUR_PLATFORM_API SharedBlock {
  public:
    static std::unique_ptr<SharedBlock> open(std::string_view name, size_t size);
    // The same, saying why when there is none, as NamedLock::open does.
    static std::unique_ptr<SharedBlock> open(std::string_view name, size_t size, Status& why);
    ~SharedBlock();
    SharedBlock(const SharedBlock&) = delete;
    SharedBlock& operator=(const SharedBlock&) = delete;

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

  private:
    SharedBlock(uint8_t* data, size_t size, int fd, std::filesystem::path path)
        : data_(data), size_(size), fd_(fd), path_(std::move(path)) {}
    uint8_t* data_;
    size_t size_;
    int fd_;  // holds the file shared while in use
    std::filesystem::path path_;
};

// An exclusive hold on a folder itself, for every process and user of the
// machine: whoever asks while it is held is refused at once, nobody waits.
// Held until the object goes or its process ends (a holder that dies lets
// go); never passed on to a child process. No file is made for it.
class OUR_PLATFORM_API FolderLock {
  public:
    // nullptr when not taken: ec is std::errc::resource_unavailable_try_again
    // when someone else holds the folder, else why it could not be opened.
    static std::unique_ptr<FolderLock> tryTake(const std::filesystem::path& folder,
                                               std::error_code& ec);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    explicit FolderLock(int fd) : fd_(fd) {}
    int fd_;
};

// The files behind a caller's name (for diagnostics and tests); only the
// name when the user has no folder for them.
OUR_PLATFORM_API std::filesystem::path namedLockPath(std::string_view name);
OUR_PLATFORM_API std::filesystem::path sharedBlockPath(std::string_view name);

// Removes the objects of the simulated scene under sceneRoot that no process
// uses (left by processes that were killed), and their folder once empty.
// A lock or block in use stays: removal never splits a held lock.
OUR_PLATFORM_API void removeUnusedIpcObjects(const std::filesystem::path& sceneRoot);

}  // namespace platform
