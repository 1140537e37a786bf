// The cross-process pair that programs share per drive: a named lock and a
// small named shared block. Both are per user, mode 0600, and live in a
// namespace of the simulated-drive root when one is in use, so that drive
// numbers of different simulated scenes never meet.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {

// A lock that a process holds until it unlocks or ends (a holder that dies
// releases it). Threads of one process that share the object also exclude
// each other. Names may hold letters, digits, '_', '-' and '.'.
class NamedLock {
public:
    static std::unique_ptr<NamedLock> open(std::string_view name);
    ~NamedLock();
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    // True when the lock was obtained within timeout.
    bool lock(std::chrono::milliseconds timeout);
    void unlock();

private:
    explicit NamedLock(int fd) : fd_(fd) {}
    int fd_;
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
class SharedBlock {
public:
    static std::unique_ptr<SharedBlock> open(std::string_view name, size_t size);
    ~SharedBlock();
    SharedBlock(const SharedBlock&) = delete;
    SharedBlock& operator=(const SharedBlock&) = delete;

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    SharedBlock(uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t* data_;
    size_t size_;
};

// The system-wide name behind a caller's name (for diagnostics and tests).
std::string ipcObjectName(std::string_view name);

}  // namespace platform
