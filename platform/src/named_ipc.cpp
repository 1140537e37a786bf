/*
 * Gives processes of one user named locks and shared memory blocks they can meet each other
 * through. Names are checked against a short character set and then prefixed with a scope built
 * from the user id and, when DRIVESIM_ROOT is set, a hash of that root's canonical path, so
 * different users and roots get different objects. A lock is an flock on a file in a per-user
 * folder that must pass ownership and mode checks, paired with an in-process mutex so threads also
 * exclude each other. A block is a POSIX shared memory object mapped read-write.
 */
#include "platform/named_ipc.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/paths.h"

namespace platform {
namespace {

// Accepts 1 to 100 letters, digits, '_', '-' or '.', but not "." or "..", so a name joins a path
// or shm name as one component with no slash.
bool validName(std::string_view name) {
    if (name.empty() || name.size() > 100) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return name != "." && name != "..";
}

std::string scope() {
    std::string s = "our-" + std::to_string(::getuid());
    // With a root set, uid 1000 gives "our-1000-sim" followed by 16 hex digits of the path's hash;
    // if canonicalizing fails, the raw text is hashed instead.
    if (const char* root = std::getenv("DRIVESIM_ROOT"); root && *root) {
        std::error_code ec;
        auto canonical = std::filesystem::weakly_canonical(root, ec);
        char hash[20];
        snprintf(hash, sizeof hash, "%016zx",
                 std::hash<std::string>{}(ec ? std::string(root) : canonical.string()));
        s += "-sim";
        s += hash;
    }
    return s;
}

// Per-user folder for lock files; refuses one that another user owns or
// that others can write, so nobody can plant a lock file for us.
std::filesystem::path lockFolder() {
    std::filesystem::path base;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
        base = run;
    } else {
        base = tempFolder();
    }
    auto dir = base / ("our-locks-" + std::to_string(::getuid()));
    ::mkdir(dir.c_str(), 0700);
    // The lstat follows a mkdir whose result is ignored, so a link, a file or a folder someone
    // else left is refused whether or not mkdir made it; an empty path tells callers to fail.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 0077) != 0) {
        return {};
    }
    return dir;
}

}  // namespace

std::string ipcObjectName(std::string_view name) { return scope() + "-" + std::string(name); }

std::unique_ptr<NamedLock> NamedLock::open(std::string_view name) {
    if (!validName(name)) return nullptr;
    auto dir = lockFolder();
    if (dir.empty()) return nullptr;
    auto path = dir / (ipcObjectName(name) + ".lock");
    // O_NOFOLLOW refuses a link put in place of the lock file; O_CLOEXEC keeps the descriptor out
    // of child programs.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    return std::unique_ptr<NamedLock>(new NamedLock(fd));
}

NamedLock::~NamedLock() { ::close(fd_); }

bool NamedLock::lock(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    // The mutex comes first because flock on one shared descriptor does not exclude threads of
    // this process; on success it stays held until unlock.
    if (!threads_.try_lock_until(deadline)) return false;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        // Non-blocking attempts with pauses of 1, 2, 4 and 8 ms, then 10 ms each, so the deadline
        // is overshot by at most about one pause.
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(10));
    }
    // On failure the mutex is given back so another thread can try.
    threads_.unlock();
    return false;
}

// Must be called by the thread whose lock succeeded, since it releases the mutex taken there.
void NamedLock::unlock() {
    ::flock(fd_, LOCK_UN);
    threads_.unlock();
}

std::unique_ptr<SharedBlock> SharedBlock::open(std::string_view name, size_t size) {
    if (!validName(name) || size == 0) return nullptr;
    // A shm name needs one leading slash and no other, which validName keeps true for the rest.
    const std::string shmName = "/" + ipcObjectName(name);
    int fd = ::shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat st {};
    // A block that someone else created, or made readable to others, is not ours.
    if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid() || (st.st_mode & 0077) != 0) {
        ::close(fd);
        return nullptr;
    }
    // Only grows: an existing larger object keeps its size and only its first size bytes are
    // mapped.
    if (static_cast<size_t>(st.st_size) < size && ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        return nullptr;
    }
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) return nullptr;
    return std::unique_ptr<SharedBlock>(new SharedBlock(static_cast<uint8_t*>(p), size));
}

SharedBlock::~SharedBlock() { ::munmap(data_, size_); }

}  // namespace platform
